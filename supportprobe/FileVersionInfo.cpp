/*
 * Fills the version properties and the icon from one file, in a single pass through SetFilename.
 * The file is tried as PE first and searched for an ELF version section only if that parse yields
 * nothing; both paths end in one block of bytes that VersionResource interprets. Every failure
 * simply returns early, leaving the values Clear set for whatever was not reached.
 */
#include "supportprobe/FileVersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "supportprobe/ElfVersionSection.h"
#include "supportprobe/FileRange.h"
#include "supportprobe/PeResources.h"
#include "supportprobe/VersionResource.h"

namespace quor::probe {
namespace {

constexpr uint32_t kVersionInfoId = 1;  // VS_VERSION_INFO

// The file for reading by parts, when it is a regular file. O_NONBLOCK and the type check
// keep a FIFO or a device named in the registry from stalling the report.
std::unique_ptr<FileRange> OpenRegularFile(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checking the open descriptor rather than the name ensures that the file tested is the one then
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // From here the FileRange closes fd, so only the failure path above closes it by hand.
  return std::make_unique<FileRange>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace

void TFileVersionInfo::Clear() {
  fileVersionMS_ = fileVersionLS_ = productVersionMS_ = productVersionLS_ = 0;
  companyName_.clear(), fileDescription_.clear(), internalName_.clear();
  legalCopyRight_.clear(), originalName_.clear(), productName_.clear();
  defaultIcon_.reset();
  readReach_ = 0;
}

void TFileVersionInfo::SetFilename(const std::string& filename) {
  Clear();
  filename_ = filename;
  std::unique_ptr<FileRange> file = OpenRegularFile(filename);
  if (!file) return;

  std::optional<ByteView> version;
  std::optional<PeResources> pe = PeResources::Parse(*file);
  if (pe) {
    version = pe->Find(kResourceVersion, kVersionInfoId);
    // A version resource stored under another id is still accepted: the first one in the directory
    // is taken.
    if (!version) version = pe->Find(kResourceVersion, std::nullopt);
    defaultIcon_ = FirstIcon(*pe);
  } else {
    version = FindElfVersionSection(*file);
  }
  // Recorded before the early return, so a file without version data still reports its reach. The
  // steps below parse only bytes already loaded.
  readReach_ = file->Reach();
  if (!version) return;

  const VersionResource resource(*version);
  if (std::optional<FixedVersion> fixed = resource.Fixed()) {
    fileVersionMS_ = fixed->fileVersionMS;
    fileVersionLS_ = fixed->fileVersionLS;
    productVersionMS_ = fixed->productVersionMS;
    productVersionLS_ = fixed->productVersionLS;
  }
  const struct {
    const char* path;
    std::string* property;
  } strings[] = {
      {"\\StringFileInfo\\040904e4\\CompanyName", &companyName_},
      {"\\StringFileInfo\\040904e4\\FileDescription", &fileDescription_},
      {"\\StringFileInfo\\040904e4\\InternalName", &internalName_},
      {"\\StringFileInfo\\040904e4\\LegalCopyRight", &legalCopyRight_},
      {"\\StringFileInfo\\040904e4\\OriginalFilename", &originalName_},
      {"\\StringFileInfo\\040904e4\\ProductName", &productName_},
  };
  // A string missing from the resource leaves its property empty, as Clear left it.
  for (const auto& s : strings) {
    if (std::optional<std::string> text = resource.String(s.path)) *s.property = *text;
  }
}

}  // namespace quor::probe
