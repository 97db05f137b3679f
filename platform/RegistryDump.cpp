#include "platform/RegistryDump.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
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

// Code points that look like the key separator '\' in common fonts: a name or value holding
// one could pass for a deeper key to whoever reads the dump.
constexpr char32_t kBackslashLookalikes[] = {0x2216, 0x29F5, 0x29F9, 0xFE68, 0xFF3C};

std::string Hex(uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 15];
  return out;
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; length 0 for
// a byte that starts none (which is then escaped on its own).
std::pair<char32_t, size_t> DecodeUtf8(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  const size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead >= 0xF5 || i + length > text.size()) return {0, 0};
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return {0, 0};
  return {code, length};
}

// Line breaks of any kind (C0 and C1 controls, the Unicode line and paragraph separators)
// and the separator's look-alikes.
bool MustEscape(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) {
    return true;
  }
  return std::find(std::begin(kBackslashLookalikes), std::end(kBackslashLookalikes), code) !=
         std::end(kBackslashLookalikes);
}

// The text on one line, with nothing in it that could pass for a separator: a stored name or
// value (a customer's entry, say) must never print a line of its own, which could look like
// a key or a value that is not in the store. quoted (the data between the quotes) also
// escapes '"' and '\'; a key name holds no '\', so in a key line every '\' is a separator.
std::string Escaped(std::string_view text, bool quoted) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto [code, length] = DecodeUtf8(text, i);
    if (length == 0) {
      out += "\\x" + Hex(static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (code == '\r') {
      out += "\\r";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x80 && MustEscape(code)) {
      out += "\\x" + Hex(code, 2);
    } else if (MustEscape(code)) {
      out += "\\u" + Hex(code, 4);
    } else if (quoted && (code == '"' || code == '\\')) {
      out += '\\';
      out += static_cast<char>(code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

void DumpKey(Registry& registry, Hive hive, std::string_view hiveName, const std::string& key,
             bool writeKeyLine, std::string& out) {
  if (writeKeyLine) {
    out += std::string(hiveName) + "\\" + Escaped(key, false) + "\n";
    std::vector<std::string> names = registry.ValueNames(hive, key);
    std::sort(names.begin(), names.end(), LessNoCase);
    for (const std::string& name : names) {
      std::string data = registry.ReadString(hive, key, name).value_or("");
      out += (name.empty() ? std::string("@") : Escaped(name, true)) + " = \"" +
             Escaped(data, true) + "\"\n";
    }
  }
  std::vector<std::string> subkeys = registry.SubKeys(hive, key);
  std::sort(subkeys.begin(), subkeys.end(), LessNoCase);
  for (const std::string& sub : subkeys) {
    DumpKey(registry, hive, hiveName, key.empty() ? sub : key + "\\" + sub, true, out);
  }
}

// The key's path as stored (the spelling first written), which may differ in case from
// the one asked for; empty when the key does not exist.
std::string StoredPath(Registry& registry, Hive hive, std::string_view key) {
  std::string path;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = std::min(key.find('\\', start), key.size());
    std::string_view part = key.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    bool found = false;
    for (const std::string& sub : registry.SubKeys(hive, path)) {
      if (EqualsNoCase(sub, part)) {
        path += (path.empty() ? "" : "\\") + sub;
        found = true;
        break;
      }
    }
    if (!found) return {};
  }
  return path;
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
      if (!key.empty()) {
        key = StoredPath(registry, h.hive, key);
        if (key.empty()) return out;
      }
      DumpKey(registry, h.hive, h.name, key, !key.empty(), out);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace quor
