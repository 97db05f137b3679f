// A modal message box with the error icon, one text and an OK button, for the failures a
// control reports to the person at the screen rather than to its host (a class it needs
// is missing). Shown only where there is a display (platform/Dialogs.h); elsewhere nothing
// is shown and nothing is written. Call from the control's thread.
#pragma once

#include <string>

#include "platform/DialogTemplate.h"
#include "platform/PlatformExport.h"

namespace quor {

inline constexpr int kMessageBoxOkId = 1;

// The box as a template: caption, the error icon, text (lines separated by '\n') and OK.
QUOR_PLATFORM_API DialogTemplate ErrorMessageBoxTemplate(const std::string& text,
                                                         const std::string& caption);

// Shows the box and returns when OK or Enter ends it.
QUOR_PLATFORM_API void ShowErrorMessageBox(const std::string& text, const std::string& caption);

}  // namespace quor
