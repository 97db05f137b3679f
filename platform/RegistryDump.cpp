#include "platform/RegistryDump.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"

namespace quor {
namespace {

struct HiveName {
  Hive hive;
  std::string_view name;
  std::string_view shortName;
};
constexpr HiveName kHives[] = {{Hive::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
                               {Hive::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"}};

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

std::string Escaped(std::string_view data) {
  std::string out;
  for (char c : data) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void DumpKey(Registry& registry, Hive hive, std::string_view hiveName, const std::string& key,
             bool writeKeyLine, std::string& out) {
  if (writeKeyLine) {
    out += std::string(hiveName) + "\\" + key + "\n";
    std::vector<std::string> names = registry.ValueNames(hive, key);
    std::sort(names.begin(), names.end(), LessNoCase);
    for (const std::string& name : names) {
      std::string data = registry.ReadString(hive, key, name).value_or("");
      out += (name.empty() ? std::string("@") : name) + " = \"" + Escaped(data) + "\"\n";
    }
  }
  std::vector<std::string> subkeys = registry.SubKeys(hive, key);
  std::sort(subkeys.begin(), subkeys.end(), LessNoCase);
  for (const std::string& sub : subkeys) {
    DumpKey(registry, hive, hiveName, key.empty() ? sub : key + "\\" + sub, true, out);
  }
}

}  // namespace

std::optional<std::string> DumpRegistry(Registry& registry, std::string_view where) {
  std::string out;
  if (where.empty()) {
    for (const HiveName& h : kHives) DumpKey(registry, h.hive, h.name, "", false, out);
    return out;
  }
  size_t slash = where.find('\\');
  std::string_view hivePart = where.substr(0, slash);
  std::string key = slash == std::string_view::npos ? "" : std::string(where.substr(slash + 1));
  while (!key.empty() && key.back() == '\\') key.pop_back();
  for (const HiveName& h : kHives) {
    if (EqualsNoCase(hivePart, h.name) || EqualsNoCase(hivePart, h.shortName)) {
      if (!key.empty() && !registry.KeyExists(h.hive, key)) return out;
      DumpKey(registry, h.hive, h.name, key, !key.empty(), out);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace quor
