// Internal: finds resources in a PE file (a Windows executable or library, 32- or 64-bit)
// by walking its resource directory: type, then name, then language, as the system's own
// loader does. Only the three fixed levels are followed, so a directory whose entries point
// back at themselves cannot make the walk loop; every offset is checked against the file.
// Only the headers, the directory and the data asked for are read from the file, whatever
// else it holds (an installer's payload after the sections, say).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "supportprobe/ByteView.h"
#include "supportprobe/FileRange.h"

namespace quor::probe {

constexpr uint32_t kResourceIcon = 3;
constexpr uint32_t kResourceGroupIcon = 14;
constexpr uint32_t kResourceVersion = 16;

class PeResources {
 public:
  // Nothing when file is not a PE file or has no resource directory. The file must outlive
  // the result, which reads from it and whose views point into it.
  static std::optional<PeResources> Parse(FileRange& file);

  // The data of resource (type, id) in its first language; id nullopt takes the type's
  // first resource in directory order (named ones first, as the directory sorts them).
  std::optional<ByteView> Find(uint32_t type, std::optional<uint32_t> id) const;

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
  };
  // The bytes at rva: size of them, or (nullopt) up to the end of its section.
  std::optional<ByteView> AtRva(uint32_t rva, std::optional<uint32_t> size) const;
  // The entry's OffsetToData within the directory at offset, matched by id or the first.
  std::optional<uint32_t> Entry(uint32_t directory, std::optional<uint32_t> id) const;

  FileRange* file_ = nullptr;
  ByteView directory_;  // the resource section's bytes, from the directory's root
  std::vector<Section> sections_;
};

}  // namespace quor::probe
