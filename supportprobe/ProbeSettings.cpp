/*
 * Turns environment variables into the probe's settings and holds the fixed list of system library
 * names. FromEnvironment settles each setting on its own: a variable that is unset or empty falls
 * back to a default. For the components it first settles the list's path, then reads the file up
 * to a size cap and hands the text to ParseComponentList. A list file that cannot be read gives
 * empty text and so an empty component list, not an error.
 */
#include "supportprobe/ProbeSettings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Text.h"

#ifndef QUOR_SYSTEM_LIBRARY_DIR
#define QUOR_SYSTEM_LIBRARY_DIR "/usr/lib"
#endif

namespace quor::probe {
namespace {

constexpr const char* kDefaultSupportEmail = "support@quor.example";
constexpr const char* kComponentFileName = "SupportProbe.components";
// A component list is a few dozen lines; a larger file is not one.
constexpr std::streamsize kMaxComponentFile = 64 * 1024;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// readlink returns a length and adds no terminating zero, so the buffer is cut to that length.
// "/opt/quor/probe" gives "/opt/quor"; a program directly in the root gives an empty string, which
// still works because the caller adds its own slash.
std::string ProgramDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ReadSmallFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::string text(kMaxComponentFile, '\0');
  in.read(text.data(), kMaxComponentFile);
  // A file shorter than the cap makes read fail at its end, so the byte count and not the stream
  // state tells what arrived; it is 0 when the file did not open.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

bool IsClassId(std::string_view text) {
  // Two braces around 36 characters make 38; the dashes split the hex digits into groups of 8, 4,
  // 4, 4 and 12.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

std::vector<Component> ParseComponentList(std::string_view text) {
  std::vector<Component> components;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string classId, kind;
    // A missing second word leaves kind empty, which means an in-process server. Extraction also
    // skips a carriage return, so lists with CR LF line ends parse the same way.
    words >> classId >> kind;
    if (classId.empty() || classId[0] == '#' || !IsClassId(classId)) continue;
    components.push_back({classId, EqualsNoCase(kind, "local")});
  }
  return components;
}

ProbeSettings ProbeSettings::FromEnvironment() {
  ProbeSettings settings;
  settings.systemDirectory = Environment("QUOR_SYSTEM_DIR");
  if (settings.systemDirectory.empty()) {
    const std::string prefix = Environment("WINEPREFIX");
    settings.systemDirectory =
        prefix.empty() ? QUOR_SYSTEM_LIBRARY_DIR : prefix + "/drive_c/windows/system32";
  }
  std::string list = Environment("QUOR_COMPONENTS_FILE");
  if (list.empty()) list = ProgramDirectory() + "/" + kComponentFileName;
  settings.components = ParseComponentList(ReadSmallFile(list));
  settings.supportEmail = Environment("QUOR_SUPPORT_EMAIL");
  if (settings.supportEmail.empty()) settings.supportEmail = kDefaultSupportEmail;
  settings.reportViewer = Environment("QUOR_REPORT_VIEWER");
  if (settings.reportViewer.empty()) settings.reportViewer = "xdg-open";
  return settings;
}

const std::vector<std::string>& SystemLibraries() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<std::string> names = {
      "MSVBVM50.DLL", "MSVBVM60.DLL", "ADVPACK.DLL",  "asycfilt.dll", "comcat.dll",
      "compobj.dll",  "imagehlp.dll", "iprop.dll",    "ole2.dll",     "ole32.dll",
      "oleaut32.dll", "olecnv32.dll", "olepro32.dll", "olethk32.dll", "rpcltc1.dll",
      "rpcltc5.dll",  "rpcltccm.dll", "rpclts5.dll",  "rpcltscm.dll", "rpcmqcl.dll",
      "rpcmqsvr.dll", "rpcns4.dll",   "rpcrt4.dll",   "secur32.dll",  "security.dll",
      "storage.dll",  "W95INF16.DLL", "W95INF32.DLL", "dcom2w98.dll", "rasapi32.dll",
      "wininet.dll",  "winsock.dll",  "wsock32.dll"};
  return names;
}

}  // namespace quor::probe
