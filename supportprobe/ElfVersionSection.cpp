/*
 * Finds the version section of an ELF file by name and returns its bytes. The file header gives
 * the place of the section headers, one of those leads to the table of names, and the walk
 * compares each name with the wanted one. Fields are read as optionals, so a file that is cut
 * short ends in nothing.
 */
#include "supportprobe/ElfVersionSection.h"

#include <algorithm>
#include <string_view>

namespace quor::probe {
namespace {

constexpr uint8_t kClass32 = 1, kClass64 = 2, kLittleEndian = 1;
constexpr uint32_t kNoBits = 8;  // SHT_NOBITS: occupies no bytes of the file
// More section headers than any real library has; a bound on the walk either way.
constexpr uint16_t kMaxSections = 4096;

// Lets one walk serve both file classes; wide says whether offsets and sizes take eight bytes or
// four.
struct Layout {
  uint64_t shoff, shentsize, shnum, shstrndx;  // offsets of the header fields
  uint64_t nameAt, typeAt, offsetAt, sizeAt;   // offsets within a section header
  bool wide;
};

constexpr Layout kElf32{0x20, 0x2E, 0x30, 0x32, 0x00, 0x04, 0x10, 0x14, false};
constexpr Layout kElf64{0x28, 0x3A, 0x3C, 0x3E, 0x00, 0x04, 0x18, 0x20, true};

std::optional<uint64_t> Word(ByteView v, uint64_t at, bool wide) {
  if (wide) return v.U64(at);
  std::optional<uint32_t> w = v.U32(at);
  return w ? std::optional<uint64_t>(*w) : std::nullopt;
}

}  // namespace

std::optional<ByteView> FindElfVersionSection(FileRange& range) {
  // A 64-bit header fills all 64 bytes and a 32-bit one needs only 52, so a shorter result is
  // accepted here and each field is checked as it is read.
  std::optional<ByteView> head = range.ReadUpTo(0, 64);
  if (!head || !head->Contains(0, 16) || head->U32(0) != 0x464C457F) return std::nullopt;
  const ByteView& file = *head;  // "\x7fELF"
  if (file.U8(5) != kLittleEndian) return std::nullopt;
  const std::optional<uint8_t> elfClass = file.U8(4);
  // Any class but 64-bit gets the 32-bit layout for the moment; the next line turns unknown
  // classes away before it is used.
  const Layout& l = elfClass == kClass64 ? kElf64 : kElf32;
  if (elfClass != kClass64 && elfClass != kClass32) return std::nullopt;

  std::optional<uint64_t> shoff = Word(file, l.shoff, l.wide);
  std::optional<uint16_t> entsize = file.U16(l.shentsize), count = file.U16(l.shnum),
                          strndx = file.U16(l.shstrndx);
  // The index of the names section must lie within the table, which also rules out a count of 0.
  if (!shoff || !entsize || !count || !strndx || *strndx >= *count) return std::nullopt;
  // A header must reach to the end of its size field, the last one used: 0x20 + 8 = 40 bytes when
  // wide, 0x14 + 4 = 24 otherwise.
  if (*entsize < l.sizeAt + (l.wide ? 8 : 4)) return std::nullopt;
  // With 5000 sections and the names in section 4999, 4096 are searched but 5000 headers are read,
  // because the header of the names is needed too.
  const uint16_t walked = std::min(*count, kMaxSections);
  // The section headers read as one table, indexed from its start.
  const uint64_t rows = std::max<uint64_t>(walked, *strndx + 1ull);
  std::optional<ByteView> table = range.Read(*shoff, *entsize * rows);
  if (!table) return std::nullopt;

  auto header = [&](uint16_t i) { return static_cast<uint64_t>(*entsize) * i; };
  auto contents = [&](uint16_t i) -> std::optional<ByteView> {
    std::optional<uint32_t> type = table->U32(header(i) + l.typeAt);
    std::optional<uint64_t> offset = Word(*table, header(i) + l.offsetAt, l.wide);
    std::optional<uint64_t> size = Word(*table, header(i) + l.sizeAt, l.wide);
    if (!type || *type == kNoBits || !offset || !size) return std::nullopt;
    return range.Read(*offset, *size);
  };
  std::optional<ByteView> names = contents(*strndx);
  if (!names) return std::nullopt;
  const std::string_view wanted(kVersionSectionName);
  for (uint16_t i = 0; i < walked; ++i) {
    std::optional<uint32_t> name = table->U32(header(i) + l.nameAt);
    if (!name) return std::nullopt;
    // One byte more than the name, 14 for its 13 characters, to include the closing zero. Without
    // that test a longer name that begins the same would match.
    std::optional<ByteView> text = names->Sub(*name, wanted.size() + 1);
    if (!text) continue;
    if (std::string_view(reinterpret_cast<const char*>(text->data()), wanted.size()) == wanted &&
        text->data()[wanted.size()] == 0) {
      // The first match ends the search, even when the section has no bytes in the file and the
      // result is nothing.
      return contents(i);
    }
  }
  return std::nullopt;
}

}  // namespace quor::probe
