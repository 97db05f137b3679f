// TFileVersionInfo: the version resource of an executable file or library. Assigning a
// file name (SetFilename) clears every property and fills them from the file: the fixed
// file and product versions, six strings of the one string table "040904e4" (U.S.
// English, Windows Latin-1), and the first icon.
//
// Readable files are Windows PE files (32- and 64-bit) with a version resource, and ELF
// files with our own version section (ElfVersionSection.h). Anything else, and every
// malformed file, reads as zeros and empty strings; a read never hangs and never leaves the
// file's bytes. Only the headers and the resource directory and data (or the ELF section
// headers and the version section) are read, so a file of any size shows its version, and
// no read takes more than FileRange::kMaxRead bytes into memory. Not thread-safe; use one
// object per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "supportprobe/IconImage.h"

namespace quor::probe {

class TFileVersionInfo {
 public:
  const std::string& Filename() const { return filename_; }
  void SetFilename(const std::string& filename);

  uint32_t FileMajorVer() const { return fileVersionMS_ >> 16; }
  uint32_t FileMinorVer() const { return fileVersionMS_ & 0xFFFF; }
  uint32_t FileReleaseVer() const { return fileVersionLS_ >> 16; }
  uint32_t FileBuildVer() const { return fileVersionLS_ & 0xFFFF; }
  uint32_t ProductMajorVer() const { return productVersionMS_ >> 16; }
  uint32_t ProductMinorVer() const { return productVersionMS_ & 0xFFFF; }
  uint32_t ProductReleaseVer() const { return productVersionLS_ >> 16; }
  uint32_t ProductBuildVer() const { return productVersionLS_ & 0xFFFF; }

  const std::string& CompanyName() const { return companyName_; }
  const std::string& FileDesription() const { return fileDescription_; }
  const std::string& InternalName() const { return internalName_; }
  const std::string& LegalCopyRight() const { return legalCopyRight_; }
  const std::string& OriginalName() const { return originalName_; }
  const std::string& ProductName() const { return productName_; }
  // Nothing when the file has no icon.
  const std::optional<IconImage>& DefaultIcon() const { return defaultIcon_; }
  // How far into the file the last SetFilename read (FileRange::Reach).
  uint64_t ReadReach() const { return readReach_; }

 private:
  void Clear();

  std::string filename_;
  uint32_t fileVersionMS_ = 0, fileVersionLS_ = 0;
  uint32_t productVersionMS_ = 0, productVersionLS_ = 0;
  std::string companyName_, fileDescription_, internalName_, legalCopyRight_, originalName_,
      productName_;
  std::optional<IconImage> defaultIcon_;
  uint64_t readReach_ = 0;
};

}  // namespace quor::probe
