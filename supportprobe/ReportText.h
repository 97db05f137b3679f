// The support report's text, built from its parts: pure functions, no files, no registry,
// no display. Every line ends in CR LF, as the report is read on any system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor::probe {

struct Entries {
  std::string name;
  std::string address;
  std::string description;  // line breaks as the user typed them (LF or CR LF)
};

// "Platform : Linux" and the kernel's version: "Version: " major.minor.patch of release
// (missing parts are 0), a blank, and the kernel's version string. No CR LF at the end.
std::string PlatformText(std::string_view release, std::string_view version);

// One line of the version table: text padded with blanks to 21 characters (a longer text
// is not padded, so the path follows it directly), the path, CR LF.
std::string VersionLine(std::string_view text, std::string_view path);
// "5.1.2600.1106" and the like.
std::string VersionNumber(uint32_t major, uint32_t minor, uint32_t release, uint32_t build);
// The two heading lines of the version table.
std::string VersionTableHeading();

// Every line break (LF, CR LF or a lone CR) as CR LF.
std::string WithCrLf(std::string_view text);

// The whole report as written to the file, the closing CR LF included.
std::string ReportText(const Entries& entries, std::string_view platform,
                       std::string_view versionTable, std::string_view providers);

}  // namespace quor::probe
