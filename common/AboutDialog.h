// The About box both controls show: the server's dialog 255 as a template, and showing it.
//
// The layout, ids and fixed texts are those of the server's resource script; the product
// lines and the icon differ per control. The maker's name line, telephone number and web
// address are settings of the build (CMake cache variables QUOR_MAKER_NAME_LINE,
// QUOR_MAKER_TELEPHONE, QUOR_MAKER_WEB_ADDRESS), not texts of the code. Button 1191 opens
// the web address with the desktop's "open" action and leaves the dialog up; OK (id 1) or
// Enter ends it; Escape does nothing; there is no close box. Without a display nothing is
// shown and nothing is written. Call on the control's thread.
#pragma once

#include <string>

#include "platform/DialogTemplate.h"
#include "platform/HResult.h"
#include "platform/PlatformExport.h"

namespace quor {

inline constexpr int kAboutDialogId = 255;
inline constexpr int kAboutIconId = 257;
inline constexpr int kAboutOkId = 1;
inline constexpr int kAboutWebButtonId = 1191;
inline constexpr int kAboutNoteId = 226;

struct MakerSettings {
  std::string nameLine;
  std::string telephone;
  std::string webAddress;
};

// What this build was configured with.
QUOR_PLATFORM_API MakerSettings BuiltInMaker();

struct AboutText {
  std::string productLine;    // "Quillnet SecureFtpServer Tool version 1"
  std::string componentLine;  // "SecureFtpServer Component"
  const RgbaImage* icon = nullptr;
  MakerSettings maker = BuiltInMaker();
};

QUOR_PLATFORM_API DialogTemplate AboutDialogTemplate(const AboutText& text);

// Shows the dialog modally and returns when it ends; success whether or not it could be
// shown.
QUOR_PLATFORM_API HResult ShowAbout(const AboutText& text);

}  // namespace quor
