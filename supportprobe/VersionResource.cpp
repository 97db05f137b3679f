/*
 * Looks up version numbers and strings in the nested blocks of a Windows version resource.
 * ReadBlock decodes one block and checks it against the limit it is given, and Child steps through
 * a parent's blocks with it to find a key. Fixed and String both start at the root block at offset
 * 0; String then goes down one level for each part of its path. Lookups change no state, so they
 * can be made in any order, and malformed or absent data gives an empty optional.
 */
#include "supportprobe/VersionResource.h"

#include <algorithm>

#include "platform/Text.h"

namespace quor::probe {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint64_t kFixedSize = 52;
constexpr uint64_t kHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint16_t kTextType = 1;    // the value length then counts UTF-16 units

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
uint64_t Align4(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }

// Picks the shortest UTF-8 form for the code point: U+20AC takes three bytes, E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool KeyEquals(std::u16string_view key, std::string_view wanted) {
  if (key.size() != wanted.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Units above 0x7F are refused before the cast, which would otherwise cut U+0141 down to 0x41
    // and let it match "A".
    if (key[i] > 0x7F || AsciiLower(static_cast<char>(key[i])) != AsciiLower(wanted[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::optional<VersionResource::Block> VersionResource::ReadBlock(uint64_t start,
                                                                 uint64_t limit) const {
  std::optional<uint16_t> length = bytes_.U16(start), valueLength = bytes_.U16(start + 2),
                          type = bytes_.U16(start + 4);
  // A child is read with its parent's end as the limit, so a block cannot reach outside the one
  // that holds it.
  if (!length || !valueLength || !type || *length < kHeaderSize || start + *length > limit) {
    return std::nullopt;
  }
  Block block;
  block.start = start;
  block.end = start + *length;
  uint64_t at = start + kHeaderSize;
  for (;; at += 2) {
    std::optional<uint16_t> unit = bytes_.U16(at);
    if (!unit || at + 2 > block.end) return std::nullopt;  // a key without its zero
    if (*unit == 0) break;
    block.key += static_cast<char16_t>(*unit);
  }
  // The value begins at the next multiple of 4 after the key's zero. With "CompanyName" in a block
  // at 0, the zero is at 28, so the value starts at 32. The minimum covers a block that ends right
  // after its key.
  block.value = std::min(Align4(at + 2), block.end);
  const uint64_t valueBytes = *type == kTextType ? 2ull * *valueLength : *valueLength;
  block.valueEnd = std::min(block.value + valueBytes, block.end);
  // Rounding up can put this past the block's end; the loop in Child then finds no room for a
  // header and stops.
  block.children = Align4(block.valueEnd);
  return block;
}

std::optional<VersionResource::Block> VersionResource::Child(const Block& parent,
                                                             std::string_view key) const {
  // Each child starts past the one before (a block is at least 6 bytes), so this ends.
  for (uint64_t at = parent.children; at + kHeaderSize <= parent.end;) {
    std::optional<Block> child = ReadBlock(at, parent.end);
    // The next sibling's position comes from this block's length, so a damaged block ends the
    // search.
    if (!child) return std::nullopt;
    if (KeyEquals(child->key, key)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

std::optional<FixedVersion> VersionResource::Fixed() const {
  std::optional<Block> root = ReadBlock(0, bytes_.size());
  // This size check comes before the reads below, which dereference their results unchecked:
  // offsets up to 23 lie within the 52 bytes.
  if (!root || root->valueEnd - root->value < kFixedSize) return std::nullopt;
  if (bytes_.U32(root->value) != kFixedSignature) return std::nullopt;
  FixedVersion fixed;
  fixed.fileVersionMS = *bytes_.U32(root->value + 8);
  fixed.fileVersionLS = *bytes_.U32(root->value + 12);
  fixed.productVersionMS = *bytes_.U32(root->value + 16);
  fixed.productVersionLS = *bytes_.U32(root->value + 20);
  return fixed;
}

std::optional<std::string> VersionResource::String(std::string_view path) const {
  std::optional<Block> block = ReadBlock(0, bytes_.size());
  // Each round drops a backslash or descends one level. "\StringFileInfo\040904e4\CompanyName"
  // finds StringFileInfo and goes on with "\040904e4\CompanyName". A part that is not found
  // empties block and ends the loop.
  while (block && !path.empty()) {
    if (path.front() == '\\') {
      path.remove_prefix(1);
      continue;
    }
    const size_t end = path.find('\\');
    block = Child(*block, path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  if (!block) return std::nullopt;
  std::u16string text;
  // The bound keeps each read within the value and leaves out an odd last byte; a value without a
  // terminating zero is taken up to its end.
  for (uint64_t at = block->value; at + 2 <= block->valueEnd; at += 2) {
    const uint16_t unit = *bytes_.U16(at);
    if (unit == 0) break;
    text += static_cast<char16_t>(unit);
  }
  return Utf16ToUtf8(text);
}

}  // namespace quor::probe
