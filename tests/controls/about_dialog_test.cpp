// The About boxes: on a private X server (screenshots, buttons, keys) and without any
// display (silent success).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ErrorMessageBox.h"
#include "ftpserver/control/SecureFtpServer.h"
#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "popclient/SecurePop.h"
#include "tests/support/RgbPng.h"
#include "tests/support/Xvfb.h"

extern char** environ;

namespace quor {
namespace {

namespace fs = std::filesystem;

// Standard error of this process, collected into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(fs::temp_directory_path() / ("quor-stderr-" + std::to_string(getpid()))) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  std::string Finish() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::ifstream in(path_);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    fs::remove(path_);
    return text;
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

TEST(AboutWithoutDisplay, SucceedsShowsNothingAndWritesNothing) {
  const char* displays[][2] = {{nullptr, nullptr},
                               {":987", nullptr},        // set, but no server there
                               {"nonsense", "wayland-99"}};
  for (const auto& [x11, wayland] : displays) {
    SCOPED_TRACE(x11 ? x11 : "(none)");
    x11 ? setenv("DISPLAY", x11, 1) : unsetenv("DISPLAY");
    wayland ? setenv("WAYLAND_DISPLAY", wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(DisplayAvailable());
    int shown = 0;
    SetShownDialogObserver([&](ShownDialog&) { ++shown; });
    StderrCapture capture;
    auto server = MakeRef<SecureFtpServer>();
    HResult serverResult = server->About();
    auto pop = MakeRef<SecurePop>();
    HResult popResult = pop->About();
    std::vector<Variant> none;
    HResult lateBound = server->Invoke(kDispIdAboutBox, InvokeKind::Method, none, nullptr);
    const std::string written = capture.Finish();
    SetShownDialogObserver(nullptr);
    EXPECT_EQ(serverResult, kOk);
    EXPECT_EQ(popResult, kOk);
    EXPECT_EQ(lateBound, kOk);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(written, "");
  }
  // Neither control library brings a GUI toolkit along, and without a display the
  // presenter that does was never loaded.
  std::ifstream maps("/proc/self/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  EXPECT_NE(mapped.find("libQuorSecureFtpServer.so"), std::string::npos);
  EXPECT_NE(mapped.find("libQuorSecureMail.so"), std::string::npos);
  for (const char* library : {"libfltk", "libX11.so", "libQuorDialogPresenter.so"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
  }
}

// A private X server at 120 dots per inch for the whole program: FLTK keeps its connection
// to the first display it opens.
using test::Xvfb;

class AboutOnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb("800x600x24", 120);
    // xdg-open is replaced by a recorder of its arguments.
    char tmpl[] = "/tmp/quor-about-XXXXXX";
    bin_ = new fs::path(mkdtemp(tmpl));
    std::ofstream(*bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                             (*bin_ / "opened").string() + "\"\n";
    fs::permissions(*bin_ / "xdg-open", fs::perms::owner_all);
    const char* path = getenv("PATH");
    setenv("PATH", (bin_->string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    fs::remove_all(*bin_);
    delete bin_;
  }
  void SetUp() override {
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    fs::remove(*bin_ / "opened");
  }
  void TearDown() override { SetShownDialogObserver(nullptr); }

  static std::string Opened() {
    std::ifstream in(*bin_ / "opened");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Shows the About box of control through its late-bound member, as a host would, and
  // runs script on it once it is up. Returns how often a dialog came up.
  int ShowAbout(DispatchObject& control, const std::function<void(ShownDialog&)>& script) {
    int shown = 0;
    SetShownDialogObserver([&](ShownDialog& dialog) {
      ++shown;
      script(dialog);
    });
    std::vector<Variant> none;
    EXPECT_EQ(control.Invoke(kDispIdAboutBox, InvokeKind::Method, none, nullptr), kOk);
    return shown;
  }

  static Xvfb* xvfb_;
  static fs::path* bin_;
};
Xvfb* AboutOnDisplay::xvfb_ = nullptr;
fs::path* AboutOnDisplay::bin_ = nullptr;

// The screenshot, and what a user can do: the web button opens the address and leaves the
// dialog up, Escape does nothing, Enter ends it.
void ScreenshotAndDrive(ShownDialog& dialog, const std::string& png) {
  EXPECT_EQ(dialog.Caption(), "About Quillnet");
  EXPECT_FALSE(dialog.HasCloseBox());
  EXPECT_TRUE(dialog.TextsFit());
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  ASSERT_TRUE(dialog.Capture(&rgb, &w, &h));
  test::WriteRgbPng(png, rgb.data(), w, h);
  // 239 x 65 dialog units of the font at 120 dots per inch: about 1.9 pixels a unit across
  // and 2 down, give or take the machine's fonts.
  EXPECT_GT(w, 239 * 3 / 2);
  EXPECT_LT(w, 239 * 3);
  EXPECT_GT(h, 65 * 3 / 2);
  EXPECT_LT(h, 65 * 3);
  int dark = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) dark += rgb[i] < 64 && rgb[i + 1] < 64 && rgb[i + 2] < 64;
  EXPECT_GT(dark, 400);  // the texts and the icon's frame

  dialog.Press(1191);
  EXPECT_TRUE(dialog.Open());
  dialog.Key(DialogKey::Escape);
  EXPECT_TRUE(dialog.Open());
  dialog.Key(DialogKey::Enter);
  EXPECT_FALSE(dialog.Open());
}

TEST_F(AboutOnDisplay, ServerDialogOpensTheWebAddressAndEndsOnEnterOnly) {
  auto server = MakeRef<SecureFtpServer>();
  EXPECT_EQ(ShowAbout(*server, [](ShownDialog& d) {
              ScreenshotAndDrive(d, QUOR_SCREENSHOT_DIR "/About-SecureFtpServer.png");
            }),
            1);
  // xdg-open was started without a shell, with the address as its one argument.
  ASSERT_TRUE(MessageLoop::Current().RunUntil([] { return !Opened().empty(); }, 5000));
  EXPECT_EQ(Opened(), "https://www.quillnet.example/\n");
}

TEST_F(AboutOnDisplay, PopDialogHasItsOwnTextAndEndsOnOk) {
  auto pop = MakeRef<SecurePop>();
  EXPECT_EQ(ShowAbout(*pop, [](ShownDialog& d) {
              ScreenshotAndDrive(d, QUOR_SCREENSHOT_DIR "/About-SecurePop.png");
            }),
            1);
  EXPECT_EQ(ShowAbout(*pop, [](ShownDialog& d) {
              EXPECT_TRUE(d.Open());
              d.Press(1);
              EXPECT_FALSE(d.Open());
            }),
            1);
}

// While the dialog is up the thread's message loop goes on, as under a modal dialog: here
// only the loop's timer can end the dialog (a loop left standing would hang the test until
// its time limit).
TEST_F(AboutOnDisplay, TheLoopKeepsRunningWhileTheDialogIsUp) {
  auto server = MakeRef<SecureFtpServer>();
  int ticks = 0;
  MessageLoop::TimerId timer = 0;
  EXPECT_EQ(ShowAbout(*server, [&](ShownDialog& d) {
              timer = MessageLoop::Current().StartTimer(10, [&ticks, &d] {
                if (++ticks == 3) d.Press(1);
              });
            }),
            1);
  MessageLoop::Current().StopTimer(timer);
  EXPECT_EQ(ticks, 3);
}

// At 120 dots per inch a new control measures 28 pixels of that screen.
TEST_F(AboutOnDisplay, TheInitialExtentFollowsTheScreensResolution) {
  ScreenResolution dpi = QueryScreenResolution();
  EXPECT_NEAR(dpi.horizontal, 120, 1);
  EXPECT_NEAR(dpi.vertical, 120, 1);
  // The screen's millimetres are whole numbers, so its resolution is 120 give or take.
  const Extent expected{PixelsToHimetric(28, dpi.horizontal), PixelsToHimetric(28, dpi.vertical)};
  EXPECT_NEAR(expected.cx, 593, 3);
  EXPECT_NEAR(expected.cy, 593, 3);
  auto server = MakeRef<SecureFtpServer>();
  EXPECT_EQ(server->Extent().Get(), expected);
  auto pop = MakeRef<SecurePop>();
  EXPECT_EQ(pop->Extent().Get(), expected);
}

}  // namespace
}  // namespace quor

// Fontconfig keeps its font caches until the process ends, which LeakSanitizer reports as
// leaks of whoever drew the first text; the X libraries keep their display likewise.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libX11.so\nleak:libfltk.so\n";
}

namespace quor {
namespace {

// The box a control shows when a class it needs is missing: its caption and text, every
// text inside its item, and only OK or Enter ends it.
TEST_F(AboutOnDisplay, ErrorMessageBoxShowsItsTextAndEndsOnOk) {
  int shown = 0;
  SetShownDialogObserver([&](ShownDialog& d) {
    ++shown;
    EXPECT_EQ(d.Caption(), "Fatal Error");
    EXPECT_TRUE(d.TextsFit());
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(d.Capture(&rgb, &w, &h));
    test::WriteRgbPng(QUOR_SCREENSHOT_DIR "/ErrorMessageBox.png", rgb.data(), w, h);
    d.Key(DialogKey::Escape);
    EXPECT_TRUE(d.Open());
    d.Press(kMessageBoxOkId);
    EXPECT_FALSE(d.Open());
  });
  ShowErrorMessageBox("QuorSecure2.dll not registered on System", "Fatal Error");
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace quor
