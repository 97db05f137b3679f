// Internal: queries into a VS_VERSIONINFO structure, the documented layout of a Windows
// version resource: nested blocks of (length, value length, type, UTF-16 key, value,
// children), each aligned to 4 bytes. Keys compare without regard to ASCII case, as the
// system's own query does. Lengths that run past their parent, zero lengths and odd sizes
// end the walk at that point; nothing is read outside the given bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "supportprobe/ByteView.h"

namespace quor::probe {

struct FixedVersion {
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  uint32_t productVersionMS = 0, productVersionLS = 0;
};

class VersionResource {
 public:
  explicit VersionResource(ByteView bytes) : bytes_(bytes) {}

  // The root block's VS_FIXEDFILEINFO ("\"); nothing when it is missing or its signature
  // is wrong.
  std::optional<FixedVersion> Fixed() const;
  // The string at a path such as "\StringFileInfo\040904e4\CompanyName", up to its
  // terminating zero, as UTF-8; nothing when a part of the path is missing.
  std::optional<std::string> String(std::string_view path) const;

 private:
  struct Block {
    uint64_t start = 0, end = 0;       // within bytes_
    uint64_t value = 0, valueEnd = 0;  // the value's bytes
    uint64_t children = 0;             // first child
    std::u16string key;
  };
  std::optional<Block> ReadBlock(uint64_t start, uint64_t limit) const;
  std::optional<Block> Child(const Block& parent, std::string_view key) const;

  ByteView bytes_;
};

// UTF-16 (little-endian code units) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace quor::probe
