// Host text and protocol text. On this platform the "ANSI code page" is UTF-8 and host text
// is UTF-8 too, so the conversions are the identity: bytes pass through unchanged and file
// names reach the file system exactly as the client sent them. Case folding is ASCII only;
// other bytes compare as they are.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace quor {

inline std::string ToProtocolText(std::string_view hostText) { return std::string(hostText); }
inline std::string FromProtocolText(std::string_view bytes) { return std::string(bytes); }

// Text ends at an embedded zero character, as automation strings put into a C buffer do.
QUOR_PLATFORM_API std::string TruncateAtZero(std::string_view text);

QUOR_PLATFORM_API char AsciiLower(char c);
QUOR_PLATFORM_API std::string AsciiLower(std::string_view text);
QUOR_PLATFORM_API bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace quor
