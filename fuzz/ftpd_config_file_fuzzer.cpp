// quorftpd's configuration file (--config FILE): "key = value" lines with the long option
// names as keys, written by hand.
//
// Properties: a file is taken or refused as a whole (a refusal ends the start before any
// setting is used), and every refusal names the line it is about: with nothing else on the
// command line, each refusal comes from the file, so its message must name one of the file's
// lines, "FILE line N: ...".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/support/MemoryFile.h"
#include "hosts/quorftpd/CommandLine.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

size_t LineCount(std::string_view text) {
  size_t lines = 0;
  for (size_t start = 0; start < text.size(); ++lines) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return text.empty() || text.back() == '\n' ? lines : lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quor::fuzz::MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  file.Write(text.data(), text.size());
  const std::string path = file.Path();

  quorftpd::Options options;
  quorftpd::TlsOptions tls;
  quorftpd::PasswdArguments passwd;
  CLI::App app{"quorftpd"};
  quorftpd::DefineCommandLine(app, options, tls, passwd);
  const char* argv[] = {"quorftpd", "--config", path.c_str()};
  std::ostringstream out, err;
  const std::optional<int> exitCode = quorftpd::ParseCommandLine(app, 3, argv, out, err);
  if (!exitCode) {
    (void)quorftpd::UnworkableSetting(options);
    return 0;
  }
  const std::string message = err.str();
  const std::string prefix = "quorftpd: " + path + " line ";
  if (*exitCode != 2 || message.rfind(prefix, 0) != 0)
    Fail("a refusal that names no line", message + out.str());
  const size_t line = std::strtoul(message.c_str() + prefix.size(), nullptr, 10);
  if (line < 1 || line > LineCount(text)) Fail("a line the file does not have", message);
  return 0;
}
