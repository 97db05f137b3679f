/*
 * Prints the properties of one TFileVersionInfo as plain text. Numbers, strings and the icon are
 * first turned into label and text pairs, so a single loop can format them all alike. The object
 * must already have been given its file, as the listing only reads from it.
 */
#include "supportprobe/VersionListing.h"

namespace quor::probe {

std::string VersionListing(const TFileVersionInfo& v) {
  // The array's order is the output order. The icon is tested before its size is read because it
  // may be absent; one of 32 by 32 pixels shows as "32x32".
  const std::pair<const char*, std::string> lines[] = {
      {"Filename", v.Filename()},
      {"FileMajorVer", std::to_string(v.FileMajorVer())},
      {"FileMinorVer", std::to_string(v.FileMinorVer())},
      {"FileReleaseVer", std::to_string(v.FileReleaseVer())},
      {"FileBuildVer", std::to_string(v.FileBuildVer())},
      {"ProductMajorVer", std::to_string(v.ProductMajorVer())},
      {"ProductMinorVer", std::to_string(v.ProductMinorVer())},
      {"ProductReleaseVer", std::to_string(v.ProductReleaseVer())},
      {"ProductBuildVer", std::to_string(v.ProductBuildVer())},
      {"CompanyName", v.CompanyName()},
      {"FileDesription", v.FileDesription()},
      {"InternalName", v.InternalName()},
      {"LegalCopyRight", v.LegalCopyRight()},
      {"OriginalName", v.OriginalName()},
      {"ProductName", v.ProductName()},
      {"DefaultIcon", v.DefaultIcon() ? std::to_string(v.DefaultIcon()->width) + "x" +
                                            std::to_string(v.DefaultIcon()->height)
                                      : "none"},
  };
  std::string out;
  for (const auto& [name, value] : lines) out += std::string(name) + ": " + value + "\n";
  return out;
}

}  // namespace quor::probe
