#include "supportprobe/MainWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <sys/wait.h>

namespace quor::probe {
namespace {

constexpr int kClientWidth = 353, kClientHeight = 341;
constexpr Fl_Font kFace = FL_HELVETICA;  // the nearest sans-serif face to "MS Sans Serif"
constexpr Fl_Font kBoldFace = FL_HELVETICA_BOLD;
constexpr double kReapSeconds = 1.0;
// The form's font heights (11, 12 and 15 pixels of "MS Sans Serif") in FLTK sizes: the
// sans-serif face here runs wider, and these keep every text inside its place.
constexpr int kSmall = 10, kText = 11, kTitle = 13;

// A label whose text is underlined, which FLTK's label types do not offer.
class UnderlinedLabel : public Fl_Box {
 public:
  using Fl_Box::Fl_Box;
  void draw() override {
    Fl_Box::draw();
    fl_font(labelfont(), labelsize());
    int w = 0, h = 0;
    fl_measure(label(), w, h, 0);
    const int baseline = y() + fl_height() - fl_descent() + 1;
    fl_color(labelcolor());
    fl_line(x(), baseline, x() + w, baseline);
  }
};

// A label's text as FLTK draws it: a single '@' would start one of its symbols.
std::string LabelText(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '@' ? std::string("@@") : std::string(1, c);
  return out;
}

Fl_Box* Label(int x, int y, int w, int h, const std::string& text, Fl_Font face, int size,
              bool underlined = false, bool wrap = false) {
  Fl_Box* box = underlined ? new UnderlinedLabel(x, y, w, h) : new Fl_Box(x, y, w, h);
  box->copy_label(LabelText(text).c_str());
  box->labelfont(face);
  box->labelsize(size);
  box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT | (wrap ? FL_ALIGN_WRAP : 0));
  return box;
}

Fl_Input* Edit(int x, int y, int w, int h, int limit) {
  auto* input = new Fl_Input(x, y, w, h);
  input->textfont(kFace);
  input->textsize(kText);
  input->maximum_size(limit);
  return input;
}

// The description memo, with the form's tab order: Tab and Shift+Tab move on to the next
// or previous control as in the fields above it, instead of typing a TAB character into a
// text the support staff read as plain lines.
class DescriptionEditor : public Fl_Text_Editor {
 public:
  using Fl_Text_Editor::Fl_Text_Editor;
  int handle(int event) override {
    const bool tab = event == FL_KEYBOARD && Fl::event_key() == FL_Tab &&
                     !Fl::event_state(FL_CTRL | FL_ALT | FL_META);
    // Not taken here, the key goes to the window, whose group moves the focus.
    if (tab) return 0;
    return Fl_Text_Editor::handle(event);
  }
};

// The form has no Cancel button, so Escape has nothing to cancel: closing the window on it
// (the toolkit's habit) would throw away what the customer typed. Closing by the window's
// close box still ends the program.
void CloseUnlessEscape(Fl_Widget* window, void*) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

// Keeps the memo at kDescriptionLimit characters: text typed or pasted past the limit is
// taken out again, from the end of what was inserted.
void LimitDescription(int position, int inserted, int, int, const char*, void* data) {
  auto* buffer = static_cast<Fl_Text_Buffer*>(data);
  if (inserted <= 0) return;
  const char* text = buffer->address(0);
  int excess = fl_utf_nb_char(reinterpret_cast<const unsigned char*>(text), buffer->length()) -
               TfrmMain::kDescriptionLimit;
  if (excess <= 0) return;
  int end = position + inserted, start = end;
  while (excess-- > 0 && start > position) start = buffer->prev_char(start);
  buffer->remove(start, end);
}

// Reaps the viewer once it has ended, so that it does not stay behind as a zombie.
void ReapViewer(void* data) {
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(data));
  if (waitpid(pid, nullptr, WNOHANG) == 0) Fl::repeat_timeout(kReapSeconds, ReapViewer, data);
}

}  // namespace

TfrmMain::TfrmMain(SupportReport& report)
    : report_(report), present_([](const std::string& text) { fl_alert("%s", text.c_str()); }) {
  frmMain_ = std::make_unique<Fl_Double_Window>(kClientWidth, kClientHeight, "SupportProbe");
  Fl_Double_Window& w = *frmMain_;
  w.labelfont(kFace);
  w.labelsize(kSmall);
  Label(8, 8, 172, 16, "Welcome to SupportProbe!", kBoldFace, kTitle, true);
  Label(8, 32, 329, 39,
        "SupportProbe helps Quor Tech Support resolve component compatibility problems. "
        "Fill in the fields below and press Create Report to produce a text file.",
        kFace, kText, false, true);
  Label(8, 80, 311, 26,
        "This text file can then be e-mailed to " + report_.Settings().supportEmail +
            " for further evaluation by us.",
        kFace, kText, false, true);
  Label(8, 120, 91, 13, "Customer name:", kBoldFace, kText);
  txtName = Edit(112, 120, 233, 21, kNameLimit);
  Label(8, 144, 87, 13, "E-mail address:", kBoldFace, kText);
  txtAddress = Edit(112, 144, 233, 21, kAddressLimit);
  Label(8, 176, 160, 13, "Brief description of problem:", kBoldFace, kText);
  description_ = std::make_unique<Fl_Text_Buffer>();
  description_->add_modify_callback(LimitDescription, description_.get());
  txtDescription = new DescriptionEditor(8, 192, 329, 81);
  txtDescription->buffer(description_.get());
  txtDescription->textfont(kFace);
  txtDescription->textsize(kText);
  txtDescription->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  txtDescription->scrollbar_align(FL_ALIGN_RIGHT);
  cmdCreateReport = new Fl_Button(32, 288, 305, 41, "Create Report");
  cmdCreateReport->labelfont(kBoldFace);
  cmdCreateReport->labelsize(kText);
  cmdCreateReport->callback(
      [](Fl_Widget*, void* self) { static_cast<TfrmMain*>(self)->cmdCreateReportClick(); }, this);
  w.end();
  w.callback(CloseUnlessEscape);
  // Window managers and task bars group and name windows by their class.
  w.xclass("SupportProbe");
  // A single border that cannot be resized: the same least and greatest size.
  w.size_range(kClientWidth, kClientHeight, kClientWidth, kClientHeight);
  w.position((Fl::w() - kClientWidth) / 2, (Fl::h() - kClientHeight) / 2);
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // The editor refers to the buffer: the window (and with it the editor) goes first.
  frmMain_.reset();
}

bool TfrmMain::OpenDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  fl_open_display(display);
  return true;
}

void TfrmMain::Show() { frmMain_->show(); }

void TfrmMain::FormCreate() { GetRegValues(); }

void TfrmMain::GetRegValues() {
  std::optional<Entries> entries = report_.GetRegValues();
  if (!entries) return;
  txtName->value(entries->name.c_str());
  txtAddress->value(entries->address.c_str());
  description_->text(entries->description.c_str());
}

Entries TfrmMain::ControlTexts() const {
  std::unique_ptr<char, decltype(&free)> description(description_->text(), &free);
  return Entries{txtName->value(), txtAddress->value(), description.get()};
}

std::string TfrmMain::SetRegValues() { return report_.SetRegValues(ControlTexts()); }

void TfrmMain::cmdCreateReportClick() {
  std::string path;
  if (std::string failure = report_.CreateReport(ControlTexts(), &path); !failure.empty()) {
    present_(failure);
    return;
  }
  const pid_t viewer = report_.OpenReport(path);
  if (viewer > 0) {
    Fl::add_timeout(kReapSeconds, ReapViewer, reinterpret_cast<void*>(intptr_t{viewer}));
  }
}

}  // namespace quor::probe
