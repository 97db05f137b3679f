#include "supportprobe/PeResources.h"

#include <algorithm>

namespace quor::probe {
namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
// A real file has a few dozen sections; the format allows 65535 and each costs a lookup.
constexpr uint16_t kMaxSections = 96;
// The signature, the file header, the largest optional header and the section table.
constexpr uint64_t kMaxHeaders = 4 + 20 + 0xFFFF + 40 * kMaxSections;
// The directory's tables, names and data entries come before the data they describe; this
// is room for tens of thousands of resources.
constexpr uint64_t kMaxDirectory = 4ull << 20;

}  // namespace

std::optional<PeResources> PeResources::Parse(FileRange& range) {
  std::optional<ByteView> dos = range.Read(0, 64);
  if (!dos || dos->U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  std::optional<uint32_t> peOffset = dos->U32(0x3C);
  if (!peOffset) return std::nullopt;
  // Offsets below are within the headers, which start at the signature.
  std::optional<ByteView> headers = range.ReadUpTo(*peOffset, kMaxHeaders);
  if (!headers || headers->U32(0) != kPeSignature) return std::nullopt;
  const ByteView& file = *headers;
  const uint64_t coff = 4;
  std::optional<uint16_t> sectionCount = file.U16(coff + 2);
  std::optional<uint16_t> optionalSize = file.U16(coff + 16);
  const uint64_t optional = coff + 20;
  std::optional<uint16_t> magic = file.U16(optional);
  if (!sectionCount || !optionalSize || !magic) return std::nullopt;
  uint64_t countField;
  if (*magic == kMagicPe32) {
    countField = 92;
  } else if (*magic == kMagicPe32Plus) {
    countField = 108;
  } else {
    return std::nullopt;
  }
  std::optional<uint32_t> directoryCount = file.U32(optional + countField);
  const uint64_t entry = countField + 4 + 8 * kResourceDirectoryIndex;
  if (!directoryCount || *directoryCount <= kResourceDirectoryIndex || entry + 8 > *optionalSize) {
    return std::nullopt;
  }
  std::optional<uint32_t> rva = file.U32(optional + entry);
  std::optional<uint32_t> size = file.U32(optional + entry + 4);
  if (!rva || !size || *rva == 0 || *size == 0) return std::nullopt;

  PeResources pe;
  pe.file_ = &range;
  const uint64_t table = optional + *optionalSize;
  for (uint16_t i = 0; i < *sectionCount && i < kMaxSections; ++i) {
    const uint64_t at = table + 40ull * i;
    std::optional<uint32_t> virtualSize = file.U32(at + 8), virtualAddress = file.U32(at + 12),
                            rawSize = file.U32(at + 16), rawOffset = file.U32(at + 20);
    if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
    pe.sections_.push_back({*virtualAddress, *virtualSize, *rawOffset, *rawSize});
  }
  // The directory's own size field is often smaller than what its data entries span, so
  // the walk may use the whole section that holds it.
  std::optional<ByteView> root = pe.AtRva(*rva, std::nullopt);
  if (!root) return std::nullopt;
  pe.directory_ = *root;
  return pe;
}

std::optional<ByteView> PeResources::AtRva(uint32_t rva, std::optional<uint32_t> size) const {
  for (const Section& s : sections_) {
    const uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    const uint64_t delta = rva - s.virtualAddress;
    const uint64_t start = s.rawOffset + delta;
    // Bytes that exist in memory only, or that a section claims past the file's end, are
    // not there to read.
    if (delta >= s.rawSize || start > file_->size()) return std::nullopt;
    const uint64_t available = std::min<uint64_t>(s.rawSize - delta, file_->size() - start);
    if (!size) return file_->Read(start, std::min(available, kMaxDirectory));
    if (*size > available) return std::nullopt;
    return file_->Read(start, *size);
  }
  return std::nullopt;
}

std::optional<uint32_t> PeResources::Entry(uint32_t directory, std::optional<uint32_t> id) const {
  std::optional<uint16_t> named = directory_.U16(directory + 12ull);
  std::optional<uint16_t> numbered = directory_.U16(directory + 14ull);
  if (!named || !numbered) return std::nullopt;
  const uint32_t count = *named + *numbered;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = directory + 16ull + 8ull * i;
    std::optional<uint32_t> name = directory_.U32(at), data = directory_.U32(at + 4);
    if (!name || !data) return std::nullopt;
    if (!id || (!(*name & kSubdirectoryFlag) && *name == *id)) return *data;
  }
  return std::nullopt;
}

std::optional<ByteView> PeResources::Find(uint32_t type, std::optional<uint32_t> id) const {
  std::optional<uint32_t> names = Entry(0, type);
  if (!names || !(*names & kSubdirectoryFlag)) return std::nullopt;
  std::optional<uint32_t> languages = Entry(*names & ~kSubdirectoryFlag, id);
  if (!languages || !(*languages & kSubdirectoryFlag)) return std::nullopt;
  std::optional<uint32_t> leaf = Entry(*languages & ~kSubdirectoryFlag, std::nullopt);
  if (!leaf || (*leaf & kSubdirectoryFlag)) return std::nullopt;
  std::optional<uint32_t> dataRva = directory_.U32(*leaf), dataSize = directory_.U32(*leaf + 4ull);
  if (!dataRva || !dataSize) return std::nullopt;
  return AtRva(*dataRva, *dataSize);
}

}  // namespace quor::probe
