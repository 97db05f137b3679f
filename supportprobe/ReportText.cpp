/*
 * Formats the pieces of the support report and joins them into the final text. VersionLine lays
 * out the version table's rows, its heading included, so the columns agree. ReportText puts the
 * customer's entries first, then three titled sections whose contents the caller has already
 * prepared. Only the entries pass through WithCrLf there; the section contents go in unchanged, so
 * their line ends are up to the caller.
 */
#include "supportprobe/ReportText.h"

#include <cctype>

namespace quor::probe {
namespace {

constexpr size_t kColumn = 21;
constexpr std::string_view kCrLf = "\r\n";

void AppendSection(std::string& out, std::string_view title, std::string_view contents) {
  out += "**********************\r\n";
  out += title;
  out += "\r\n**********************\r\n\r\n";
  out += contents;
  out += "\r\n\r\n";
}

}  // namespace

std::string PlatformText(std::string_view release, std::string_view version) {
  std::string numbers;
  size_t at = 0;
  // Three rounds run whatever the input, so the result has three parts. A round that does not end
  // in digits and a dot moves to the end of the text, and the later rounds yield 0: "6.x.3"
  // becomes 6.0.0.
  for (int part = 0; part < 3; ++part) {
    std::string digits;
    while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at]))) {
      digits += release[at++];
    }
    // Only a dot continues the numbers: "6.1.0-28-amd64" is 6.1.0, "5.4" is 5.4.0.
    if (at < release.size() && release[at] == '.' && !digits.empty()) ++at;
    else at = release.size();
    if (part) numbers += '.';
    numbers += digits.empty() ? "0" : digits;
  }
  return "Platform : Linux\r\nVersion: " + numbers + " " + std::string(version);
}

std::string VersionLine(std::string_view text, std::string_view path) {
  std::string line(text);
  // The length test matters because resize would cut a longer text. "Not Found" has 9 characters
  // and gets 12 blanks.
  if (line.size() < kColumn) line.resize(kColumn, ' ');
  line += path;
  line += kCrLf;
  return line;
}

std::string VersionNumber(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
         "." + std::to_string(build);
}

std::string VersionTableHeading() {
  return VersionLine("VERSION", "REGISTERED PATH") + VersionLine("-------", "---------------");
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Skipping the LF of a CR LF pair keeps it one break; without this it would come out as two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += kCrLf;
    } else if (text[i] == '\n') {
      out += kCrLf;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ReportText(const Entries& entries, std::string_view platform,
                       std::string_view versionTable, std::string_view providers) {
  std::string out;
  out += "****************************\r\n";
  out += "*  Quor Diagnostics Report *\r\n";
  out += "****************************\r\n\r\n";
  out += "Customer Name : " + WithCrLf(entries.name) + "\r\n";
  out += "E-mail Address : " + WithCrLf(entries.address) + "\r\n";
  out += "Problem Description : \r\n\r\n";
  out += WithCrLf(entries.description) + "\r\n\r\n";
  AppendSection(out, "*   Platform Info    *", platform);
  AppendSection(out, "*    DLL Versions    *", versionTable);
  AppendSection(out, "* Security Providers *", providers);
  out += kCrLf;
  return out;
}

}  // namespace quor::probe
