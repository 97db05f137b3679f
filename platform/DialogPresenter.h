// Internal: what the platform and a dialog presenter library say to each other.
//
// A presenter is a shared library loaded with dlopen (platform/Dialogs.cpp) only where a
// display exists, so that no component library links a GUI toolkit. It exports the two
// extern "C" functions named below and uses nothing of the platform but these header-only
// types. Both run on the calling thread and return when done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/HResult.h"

namespace quor {

enum class DialogKey : uint8_t { Enter, Escape };

// A dialog on the screen, as a test sees it (Dialogs.h, SetShownDialogObserver).
class ShownDialog {
 public:
  virtual ~ShownDialog() = default;
  // The window's pixels as read back from the display, RGB rows from the top.
  virtual bool Capture(std::vector<uint8_t>* rgb, int* width, int* height) = 0;
  // Clicks the button with this id, as the user would.
  virtual void Press(int id) = 0;
  // Delivers a key to the dialog as the display would.
  virtual void Key(DialogKey key) = 0;
  virtual bool Open() const = 0;
  virtual std::string Caption() const = 0;
  // Whether the window manager is told to offer a close box.
  virtual bool HasCloseBox() const = 0;
  // Whether every item's text fits inside the item in the font the presenter uses.
  virtual bool TextsFit() const = 0;
};

struct PresenterCalls {
  // A button was pressed; true ends the dialog with that id.
  std::function<bool(int id)> onCommand;
  // Called often while the dialog is up, so the thread's other work goes on.
  std::function<void()> pump;
  // Called once the dialog is on the screen (tests).
  std::function<void(ShownDialog&)> shown;
};

// Shows the dialog modally. kOk with *endedWith set when it ran and ended; kFalse when no
// display could be opened (nothing shown).
using PresentDialogFunction = HResult (*)(const DialogTemplate& dialog, const PresenterCalls& calls,
                                          int* endedWith);
// The screen's resolution in dots per inch; false without a display.
using ScreenResolutionFunction = bool (*)(double* horizontal, double* vertical);

inline constexpr const char* kPresentDialogSymbol = "QuorPresentDialog";
inline constexpr const char* kScreenResolutionSymbol = "QuorScreenResolution";
inline constexpr const char* kPresenterLibraryName = "libQuorDialogPresenter.so";
// Overrides where the presenter library is looked for (a full path).
inline constexpr const char* kPresenterEnvironment = "QUOR_DIALOG_PRESENTER";

}  // namespace quor
