// gtest before the FLTK headers: X11 defines macros (None, Success) that gtest uses as names.
#include <gtest/gtest.h>

#include "supportprobe/MainWindow.h"
#include "tests/support/RgbPng.h"
#include "tests/support/Xvfb.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

extern char** environ;

namespace fs = std::filesystem;

namespace quor::probe {
namespace {

using test::Xvfb;

// Each Fl::wait returns as soon as something happens or after 0.05 s, so twenty rounds take about
// a second when idle. That leaves time for mapping and drawing, which the X server answers
// asynchronously.
void Pump() {
  for (int i = 0; i < 20; ++i) Fl::wait(0.05);
}

// Takes one form through its whole life: stored values fill the fields, the window is drawn, edits
// meet their limits, and one click writes both the log and the registry. A second click then has
// to fail. The order matters, because the later checks read what the earlier steps typed.
TEST(MainWindow, RestoresTheFieldsShowsTheLayoutAndWritesTheReportOnAClick) {
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  // Xlib picks its server from DISPLAY when the connection opens, so this has to come before
  // OpenDisplay.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  ASSERT_TRUE(TfrmMain::OpenDisplay());

  char tmpl[] = "/tmp/quor-window-XXXXXX";
  const fs::path base = mkdtemp(tmpl);
  const fs::path reportDir = base / "report dir";
  fs::create_directories(reportDir);
  std::unique_ptr<Registry> registry;
  ASSERT_EQ(Registry::Open((base / "registry.sqlite").string(), &registry), kOk);
  ASSERT_EQ(registry->WriteString(Hive::LocalMachine, kProgramKey, "Name", "Ann Example"), kOk);
  ASSERT_EQ(registry->WriteString(Hive::LocalMachine, kProgramKey, "Address", "ann@example.org"),
            kOk);
  // Stored with CR LF, yet the editor is expected to show a bare LF; the click further down checks
  // the way back.
  ASSERT_EQ(registry->WriteString(Hive::LocalMachine, kProgramKey, "Description",
                                  "It stops.\r\nThen it starts again."),
            kOk);
  ProbeSettings settings;
  settings.systemDirectory = (base / "system32").string();
  settings.supportEmail = "help@quor.example";
  // The standard command true exits at once with success, so as a viewer it opens nothing.
  settings.reportViewer = "true";
  SupportReport report(settings, registry.get());

  TfrmMain form(report);
  std::vector<std::string> messages;
  form.SetMessagePresenter([&](const std::string& text) { messages.push_back(text); });
  form.Show();
  Pump();

  EXPECT_STREQ(form.txtName->value(), "Ann Example");
  EXPECT_STREQ(form.txtAddress->value(), "ann@example.org");
  // Fl_Text_Buffer::text() returns a malloc'ed copy that the caller owns, hence free as the
  // deleter.
  std::unique_ptr<char, decltype(&free)> description(form.txtDescription->buffer()->text(), &free);
  EXPECT_STREQ(description.get(), "It stops.\nThen it starts again.");
  EXPECT_EQ(form.Window()->w(), 353);
  EXPECT_EQ(form.Window()->h(), 341);
  EXPECT_FALSE(form.Window()->resizable());

  // The screenshot, read back from the X server.
  Fl_Double_Window* w = form.Window();
  // fl_read_image reads from the current drawing target, so the window has to be made current
  // first.
  w->make_current();
  uchar* pixels = fl_read_image(nullptr, 0, 0, w->w(), w->h());
  ASSERT_NE(pixels, nullptr);
  test::WriteRgbPng(QUOR_SCREENSHOT_DIR "/SupportProbe-window.png", pixels, w->w(), w->h());
  std::set<int> colours;
  int dark = 0;
  for (int i = 0; i < w->w() * w->h(); ++i) {
    // Pixels are packed RGB, three bytes each, row by row: in a window 353 wide, the first pixel
    // of the second row is i = 353, at byte 1059.
    const uchar* p = pixels + i * 3;
    colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    dark += p[0] < 64 && p[1] < 64 && p[2] < 64;
  }
  // Given a null buffer, fl_read_image allocates the pixels with new[], so they are released with
  // delete[].
  delete[] pixels;
  EXPECT_GT(colours.size(), 4u);  // background, fields, text, bevels
  EXPECT_GT(dark, 500);           // the labels' text

  // Typing past the limits keeps the limits.
  form.txtName->value("");
  form.txtName->insert(std::string(150, 'n').c_str());
  EXPECT_EQ(std::string(form.txtName->value()).size(), 100u);
  form.txtDescription->buffer()->text("");
  // The text goes straight into the buffer, not through the editor's key handling, so the limit
  // has to hold for the buffer itself: 250 characters in, 200 kept.
  form.txtDescription->buffer()->insert(0, std::string(250, 'd').c_str());
  EXPECT_EQ(form.txtDescription->buffer()->length(), 200);
  form.txtName->value("Bo Example");
  form.txtDescription->buffer()->text("line one\nline two");

  const fs::path saved = fs::current_path();
  // The log is expected in the current directory, so the test moves there for both clicks and
  // returns before the directory is deleted.
  fs::current_path(reportDir);
  // Runs the button's callback directly, so the report is finished when the call returns and no
  // Pump is needed.
  form.cmdCreateReport->do_callback();
  EXPECT_TRUE(messages.empty());
  std::ifstream in(reportDir / "SupportProbe.log", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("Customer Name : Bo Example\r\nE-mail Address : ann@example.org\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Problem Description : \r\n\r\nline one\r\nline two\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(registry->ReadString(Hive::LocalMachine, kProgramKey, "Name"), "Bo Example");
  EXPECT_EQ(registry->ReadString(Hive::LocalMachine, kProgramKey, "Description"),
            "line one\r\nline two");

  // A report that cannot be written is shown to the user with the system's reason.
  fs::remove(reportDir / "SupportProbe.log");
  // A directory under the log's name makes opening it for writing fail even for root, whom file
  // permissions would not stop.
  fs::create_directory(reportDir / "SupportProbe.log");
  form.cmdCreateReport->do_callback();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("SupportProbe.log: Is a directory"), std::string::npos);
  fs::current_path(saved);

  form.Window()->hide();
  Pump();
  fs::remove_all(base);
}

// Presses and releases a key in the window through the X server, as a keyboard does, and
// lets FLTK take the events in.
void PressKey(Fl_Window* window, KeySym key, unsigned int state = 0) {
  XKeyEvent event{};
  event.display = fl_display;
  event.window = fl_xid(window);
  event.root = RootWindow(fl_display, fl_screen);
  event.time = CurrentTime;
  event.same_screen = True;
  // The event carries a keycode, not a symbol; the receiver combines it with state to get the
  // symbol back, so Shift+Tab is sent as XK_Tab with ShiftMask.
  event.keycode = XKeysymToKeycode(fl_display, key);
  event.state = state;
  for (int type : {KeyPress, KeyRelease}) {
    event.type = type;
    XSendEvent(fl_display, event.window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
  }
  // XSendEvent only queues the request in Xlib's output buffer; the flush sends it before the
  // waits below look for the events coming back.
  XFlush(fl_display);
  for (int i = 0; i < 5; ++i) Fl::wait(0.02);
}

std::string DescriptionText(const TfrmMain& form) {
  std::unique_ptr<char, decltype(&free)> text(form.txtDescription->buffer()->text(), &free);
  return text.get();
}

// Sends real key events through the X server rather than calling callbacks, so focus moves as it
// would for a user. The button gets the focus but is never pressed, which is why the registry must
// still hold the first name at the end.
TEST(MainWindow, TheKeyboardWalksTheFormInOrderAndEscapeKeepsTheWindowAndTheEntries) {
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  ASSERT_TRUE(TfrmMain::OpenDisplay());
  char tmpl[] = "/tmp/quor-window-keys-XXXXXX";
  const fs::path base = mkdtemp(tmpl);
  std::unique_ptr<Registry> registry;
  ASSERT_EQ(Registry::Open((base / "registry.sqlite").string(), &registry), kOk);
  ASSERT_EQ(registry->WriteString(Hive::LocalMachine, kProgramKey, "Name", "Ann Example"), kOk);
  ProbeSettings settings;
  settings.reportViewer = "true";
  SupportReport report(settings, registry.get());
  TfrmMain form(report);
  form.Show();
  Pump();

  // The class window managers and task bars go by, as the X server holds it.
  XClassHint hint{};
  // XGetClassHint returns zero on failure; on success both strings belong to the caller and go
  // back through XFree.
  ASSERT_NE(XGetClassHint(fl_display, fl_xid(form.Window()), &hint), 0);
  EXPECT_STREQ(hint.res_class, "SupportProbe");
  XFree(hint.res_name);
  XFree(hint.res_class);

  form.txtName->take_focus();
  Pump();
  ASSERT_EQ(Fl::focus(), form.txtName);
  // Shows that sent keys reach the focused field before the walk relies on them.
  PressKey(form.Window(), XK_x);
  EXPECT_STREQ(form.txtName->value(), "Ann Examplex");

  // Each step starts from the focus the one before it left, so the rows cannot be reordered alone.
  // The walk goes name, address, description, button, then back to the description and the
  // address.
  const struct {
    const char* step;
    KeySym key;
    unsigned int state;
    Fl_Widget* focus;
  } steps[] = {
      {"Tab from the name", XK_Tab, 0, form.txtAddress},
      {"Tab from the address", XK_Tab, 0, form.txtDescription},
      {"a letter in the description", XK_d, 0, form.txtDescription},
      {"Tab from the description", XK_Tab, 0, form.cmdCreateReport},
      {"Shift+Tab from the button", XK_Tab, ShiftMask, form.txtDescription},
      {"Escape in the description", XK_Escape, 0, form.txtDescription},
      {"Shift+Tab from the description", XK_Tab, ShiftMask, form.txtAddress},
      {"Escape in the address", XK_Escape, 0, form.txtAddress},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    PressKey(form.Window(), step.key, step.state);
    EXPECT_EQ(Fl::focus(), step.focus);
    // By default FLTK closes a window on an Escape that no widget takes, so the window is checked
    // after every key.
    EXPECT_TRUE(form.Window()->shown());
  }
  // No TAB went into the text, and Escape took nothing away, typed or stored.
  EXPECT_EQ(DescriptionText(form), "d");
  EXPECT_STREQ(form.txtName->value(), "Ann Examplex");
  EXPECT_EQ(registry->ReadString(Hive::LocalMachine, kProgramKey, "Name"), "Ann Example");

  form.Window()->hide();
  Pump();
  fs::remove_all(base);
}

}  // namespace
}  // namespace quor::probe

// Fontconfig keeps its font caches until the process ends, which LeakSanitizer reports as
// leaks of whoever drew the first text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
