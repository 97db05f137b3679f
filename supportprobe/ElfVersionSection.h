// Internal: the version resource that our own shared libraries carry. The build copies a
// VS_VERSIONINFO structure, made from the project's version, into an ELF section named
// kVersionSectionName, so the support report shows real versions for Quor components.
#pragma once

#include <optional>

#include "supportprobe/ByteView.h"
#include "supportprobe/FileRange.h"

namespace quor::probe {

inline constexpr char kVersionSectionName[] = ".quor_version";

// The section's bytes; nothing when file is not a little-endian ELF file (32- or 64-bit)
// or has no such section with contents. Reads the ELF header, the section headers, their
// names and that section, nothing else; the views point into file.
std::optional<ByteView> FindElfVersionSection(FileRange& file);

}  // namespace quor::probe
