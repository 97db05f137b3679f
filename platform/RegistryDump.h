// The registry store as text, for a person or a script to see exactly what is there: one
// line per key ("HKEY_CLASSES_ROOT\Quor.SecureFtpServer\CLSID"), followed by one line per
// value of that key ("@ = "..."" for the default value, "Name = "..."" otherwise), keys and
// value names sorted without regard to case (the default value first). A '"' or '\' in
// data or a value name is written with a '\' before it. Every key, value name and value
// stays on its one line and cannot pass for a key: CR, LF and tab print as \r, \n and \t,
// other control characters and bytes that are no UTF-8 as \xHH, the C1 controls, U+2028,
// U+2029 and the characters that look like '\' (U+2216, U+29F5, U+29F9, U+FE68, U+FF3C)
// as \uXXXX. Reads only; same threading as Registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/RegistryExport.h"

namespace quor {

// where: empty (both hives), a hive ("HKEY_CLASSES_ROOT", "HKCR", "HKEY_LOCAL_MACHINE",
// "HKLM"), or a key below one ("HKEY_CLASSES_ROOT\CLSID"). A hive's own line is not
// written; a key's is, in the spelling stored. nullopt when where names no hive.
QUOR_REGISTRY_API std::optional<std::string> DumpRegistry(Registry& registry,
                                                          std::string_view where);

}  // namespace quor
