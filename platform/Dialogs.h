// Dialogs and the desktop for the controls: showing a dialog template modally, the
// screen's resolution, and opening an address with the desktop's "open" action.
//
// There is a display when DISPLAY or WAYLAND_DISPLAY names a server that accepts a
// connection. Only then is the presenter library (platform/DialogPresenter.h) loaded, once
// per process and never unloaded; without a display nothing is shown and nothing is
// written anywhere. While a dialog is up, the calling thread's message loop keeps running,
// as under a modal dialog's own message loop. Call from a control's thread.
#pragma once

#include <functional>
#include <string>

#include "platform/DialogPresenter.h"
#include "platform/DialogTemplate.h"
#include "platform/HResult.h"
#include "platform/PlatformExport.h"

namespace quor {

inline constexpr double kDefaultDotsPerInch = 96.0;

struct ScreenResolution {
  double horizontal = kDefaultDotsPerInch;
  double vertical = kDefaultDotsPerInch;
};

// Whether DISPLAY or WAYLAND_DISPLAY is set and its server accepts a connection.
QUOR_PLATFORM_API bool DisplayAvailable();

// The screen's dots per inch; 96 in both directions when there is no display.
QUOR_PLATFORM_API ScreenResolution QueryScreenResolution();

// Shows dialog and returns when it ends. onCommand(id) is called for each button pressed;
// true ends the dialog. kOk with *endedWith = the id that ended it; kFalse when nothing
// could be shown (no display, no presenter).
QUOR_PLATFORM_API HResult ShowDialog(const DialogTemplate& dialog,
                                     const std::function<bool(int id)>& onCommand,
                                     int* endedWith = nullptr);

// Tests: called with each dialog once it is on the screen; an empty function removes it.
QUOR_PLATFORM_API void SetShownDialogObserver(std::function<void(ShownDialog&)> observer);

// Opens address with the desktop's handler (xdg-open, started without a shell, not waited
// for beyond its start). kFail when the program cannot be started.
QUOR_PLATFORM_API HResult OpenWithDesktop(const std::string& address);

}  // namespace quor
