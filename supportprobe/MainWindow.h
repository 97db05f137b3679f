// TfrmMain: SupportProbe's one window (FLTK). The customer types a name, an e-mail
// address and a description and presses Create Report; the entries are stored, the report
// is written to the current directory and opened in the user's viewer.
//
// The window does the layout and the controls; the work is SupportReport's, which it
// borrows for its lifetime. Needs an open display; use it on the thread that runs FLTK.
// Messages (a report that cannot be written) go to a message box, or to the presenter a
// caller installs in its place.
//
// The keyboard: Tab and Shift+Tab walk name, address, description and the button, in that
// order (Tab in the description moves on, it types no TAB); Escape does nothing, as the
// form has no Cancel button and closing would lose the typed entries. The window's X class
// is "SupportProbe".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "supportprobe/SupportReport.h"

class Fl_Box;
class Fl_Button;
class Fl_Double_Window;
class Fl_Input;
class Fl_Text_Buffer;
class Fl_Text_Editor;

namespace quor::probe {

class TfrmMain {
 public:
  static constexpr int kNameLimit = 100, kAddressLimit = 100, kDescriptionLimit = 200;

  // Builds the window and runs FormCreate; Show puts it on the screen.
  explicit TfrmMain(SupportReport& report);
  ~TfrmMain();
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Opens the display for FLTK; false when there is none. (FLTK itself would end the
  // process, which leaves no room to say what to do instead.)
  static bool OpenDisplay();

  void Show();
  Fl_Double_Window* Window() const { return frmMain_.get(); }

  void FormCreate();
  void cmdCreateReportClick();
  void GetRegValues();
  // Empty on success (or when the key cannot be opened), else the failure's message.
  std::string SetRegValues();

  void SetMessagePresenter(std::function<void(const std::string&)> present) {
    present_ = std::move(present);
  }

  // The controls, for the program's tests to drive.
  Fl_Input* txtName = nullptr;
  Fl_Input* txtAddress = nullptr;
  Fl_Text_Editor* txtDescription = nullptr;
  Fl_Button* cmdCreateReport = nullptr;

 private:
  Entries ControlTexts() const;

  SupportReport& report_;
  std::unique_ptr<Fl_Double_Window> frmMain_;
  std::unique_ptr<Fl_Text_Buffer> description_;
  std::function<void(const std::string&)> present_;
};

}  // namespace quor::probe
