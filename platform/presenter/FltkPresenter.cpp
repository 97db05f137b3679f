// The dialog presenter on FLTK and X11 (platform/DialogPresenter.h). Lives in a library of
// its own that the platform loads only where a display exists; nothing else links FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/DialogPresenter.h"

namespace quor {
namespace {

constexpr Fl_Font kFont = FL_HELVETICA;
constexpr int kSmallestLabel = 7;

// The X display, opened once; fl_open_display would end the process when there is none.
bool EnsureDisplay() {
  if (fl_display) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  fl_open_display(display);
  return true;
}

// FLTK reads '@' as the start of a symbol and '&' in buttons as a shortcut mark; texts of a
// template mean the characters themselves.
std::string LabelText(const std::string& text, bool button) {
  std::string out;
  for (char c : text) {
    if (c == '@' || (button && c == '&')) out += c;
    out += c;
  }
  return out;
}

// Dialog units to pixels: a horizontal unit is a quarter of the font's average character
// width, a vertical one an eighth of its height, as the resource compiler's units are.
struct Units {
  double baseX = 6, baseY = 13;
  int X(int units) const { return static_cast<int>(std::lround(units * baseX / 4)); }
  int Y(int units) const { return static_cast<int>(std::lround(units * baseY / 8)); }
};

Units UnitsFor(int labelSize) {
  fl_font(kFont, labelSize);
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  Units units;
  units.baseX = fl_width(kAlphabet) / 52.0;
  units.baseY = fl_height();
  return units;
}

// Motif hints, read by window managers: move only, title and border but no menu or close.
void RemoveCloseBox(Fl_Window* window) {
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } hints = {1 | 2, 4, 2 | 8, 0, 0};
  Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, fl_xid(window), atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hints), 5);
}

bool WindowOffersClose(Fl_Window* window) {
  Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", True);
  if (atom == None || !window->shown()) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, fl_xid(window), atom, 0, 5, False, atom, &type, &format, &count,
                         &after, &data) != Success || !data) {
    return true;
  }
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  bool close = count < 2 || !(values[0] & 1) || (values[1] & (1 | 32));  // ALL or CLOSE
  XFree(data);
  return close;
}

class Dialog : public ShownDialog {
 public:
  Dialog(const DialogTemplate& dialog, const PresenterCalls& calls) : template_(dialog), calls_(calls) {
    const int labelSize = static_cast<int>(std::lround(dialog.pointSize * Dpi() / 72.0));
    units_ = UnitsFor(labelSize);
    window_ = std::make_unique<Fl_Double_Window>(units_.X(dialog.width), units_.Y(dialog.height),
                                                 nullptr);
    window_->copy_label(dialog.caption.c_str());
    window_->set_modal();
    window_->size_range(window_->w(), window_->h(), window_->w(), window_->h());
    // Escape and the window manager's close request both arrive here; the template says
    // whether they end the dialog.
    window_->callback(&Dialog::OnClose, this);
    for (const DialogItem& item : dialog.items) Add(item, labelSize);
    window_->end();
  }

  int Run() {
    window_->position((Fl::w() - window_->w()) / 2, (Fl::h() - window_->h()) / 2);
    window_->show();
    if (!template_.closeBox) RemoveCloseBox(window_.get());
    if (calls_.shown) {
      for (int i = 0; i < 100 && window_->shown() && !window_->visible(); ++i) Fl::wait(0.02);
      for (int i = 0; i < 5; ++i) Fl::wait(0.02);
      Fl::flush();
      calls_.shown(*this);
    }
    while (window_->shown()) {
      Fl::wait(0.02);
      if (calls_.pump) calls_.pump();
    }
    return ended_;
  }

  bool Capture(std::vector<uint8_t>* rgb, int* width, int* height) override {
    if (!window_->shown()) return false;
    window_->make_current();
    std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, 0, 0, window_->w(), window_->h()));
    if (!pixels) return false;
    rgb->assign(pixels.get(), pixels.get() + window_->w() * window_->h() * 3);
    *width = window_->w();
    *height = window_->h();
    return true;
  }

  void Press(int id) override {
    for (auto& [itemId, button] : buttons_) {
      if (itemId == id) button->do_callback();
    }
    Fl::flush();
  }

  void Key(DialogKey key) override {
    Fl::e_keysym = key == DialogKey::Enter ? FL_Enter : FL_Escape;
    static char enter[] = "\r", escape[] = "\033";
    Fl::e_text = key == DialogKey::Enter ? enter : escape;
    Fl::e_length = 1;
    Fl::e_state = 0;
    Fl::handle(FL_KEYBOARD, window_.get());
    Fl::flush();
  }

  bool Open() const override { return window_->shown(); }
  std::string Caption() const override { return window_->label() ? window_->label() : ""; }
  bool HasCloseBox() const override { return WindowOffersClose(window_.get()); }
  bool TextsFit() const override {
    for (const auto& [widget, inner] : texts_) {
      if (!Fits(widget, inner)) return false;
    }
    return true;
  }

 private:
  static double Dpi() {
    float h = 0, v = 0;
    Fl::screen_dpi(h, v);
    return v > 0 ? v : 96.0;
  }

  // The room a label has inside its widget: a button's frame and a little air.
  static bool Fits(Fl_Widget* widget, int inset) {
    fl_font(widget->labelfont(), widget->labelsize());
    int w = widget->w() - 2 * inset, h = 0;
    fl_measure(widget->label(), w, h, 1);
    return w <= widget->w() - 2 * inset && h <= widget->h();
  }

  // A text that would not fit in the item's rectangle is set smaller until it does, so
  // nothing is clipped whatever fonts the machine has.
  static void ShrinkToFit(Fl_Widget* widget, int inset) {
    while (widget->labelsize() > kSmallestLabel && !Fits(widget, inset)) {
      widget->labelsize(widget->labelsize() - 1);
    }
  }

  void Add(const DialogItem& item, int labelSize) {
    const int x = units_.X(item.x), y = units_.Y(item.y);
    const int w = units_.X(item.width), h = units_.Y(item.height);
    switch (item.kind) {
      case DialogItemKind::DefaultButton:
      case DialogItemKind::Button: {
        auto* button = new Fl_Button(x, y, w, h);
        button->copy_label(LabelText(item.text, true).c_str());
        button->labelfont(kFont);
        button->labelsize(labelSize);
        button->callback(&Dialog::OnButton, this);
        if (item.kind == DialogItemKind::DefaultButton) {
          button->shortcut(FL_Enter);
          button->box(FL_BORDER_BOX);  // the default button's dark frame
          button->color(FL_BACKGROUND_COLOR);
        }
        const int inset = Fl::box_dx(button->box()) + 2;
        ShrinkToFit(button, inset);
        buttons_.emplace_back(item.id, button);
        texts_.emplace_back(button, inset);
        break;
      }
      case DialogItemKind::Icon: {
        auto* box = new Fl_Box(x, y, w, h);
        box->box(FL_NO_BOX);
        if (item.image && !item.image->pixels.empty()) {
          images_.push_back(std::make_unique<Fl_RGB_Image>(item.image->pixels.data(),
                                                           item.image->width,
                                                           item.image->height, 4));
          box->image(images_.back().get());
          box->size(item.image->width, item.image->height);
          box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
        }
        break;
      }
      case DialogItemKind::CentredText: {
        auto* box = new Fl_Box(x, y, w, h);
        box->box(FL_NO_BOX);
        box->copy_label(LabelText(item.text, false).c_str());
        box->labelfont(kFont);
        box->labelsize(labelSize);
        box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
        ShrinkToFit(box, 0);
        texts_.emplace_back(box, 0);
        break;
      }
    }
  }

  static void OnButton(Fl_Widget* widget, void* self) {
    auto* dialog = static_cast<Dialog*>(self);
    int id = -1;
    for (const auto& [itemId, button] : dialog->buttons_) {
      if (button == widget) id = itemId;
    }
    if (dialog->calls_.onCommand && dialog->calls_.onCommand(id)) {
      dialog->ended_ = id;
      dialog->window_->hide();
    }
  }

  static void OnClose(Fl_Widget*, void* self) {
    auto* dialog = static_cast<Dialog*>(self);
    const bool escape = Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD;
    if ((escape && dialog->template_.escapeEnds) || (!escape && dialog->template_.closeBox)) {
      dialog->window_->hide();
    }
  }

  const DialogTemplate& template_;
  const PresenterCalls& calls_;
  Units units_;
  std::unique_ptr<Fl_Double_Window> window_;
  std::vector<std::unique_ptr<Fl_RGB_Image>> images_;
  std::vector<std::pair<int, Fl_Button*>> buttons_;
  std::vector<std::pair<Fl_Widget*, int>> texts_;  // widget, inset of its label
  int ended_ = -1;
};

}  // namespace
}  // namespace quor

extern "C" __attribute__((visibility("default"))) quor::HResult QuorPresentDialog(
    const quor::DialogTemplate& dialog, const quor::PresenterCalls& calls, int* endedWith) {
  if (!quor::EnsureDisplay()) return quor::kFalse;
  quor::Dialog shown(dialog, calls);
  int ended = shown.Run();
  if (endedWith) *endedWith = ended;
  return quor::kOk;
}

extern "C" __attribute__((visibility("default"))) bool QuorScreenResolution(double* horizontal,
                                                                           double* vertical) {
  if (!quor::EnsureDisplay()) return false;
  float h = 0, v = 0;
  Fl::screen_dpi(h, v);
  *horizontal = h;
  *vertical = v;
  return h > 0 && v > 0;
}
