// quorftpd's users file: "NAME:HASH" lines, comments and blank lines, written by hand.
//
// Properties: a file is taken whole or refused whole, never half-applied: a refused file
// adds no user and names one line, the first bad one: the lines before it are taken on
// their own, and that line alone is refused as line 1. A taken file knows one user per
// distinct name. Hashes are never computed here (crypt would cost milliseconds per input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/MemoryFile.h"
#include "hosts/quorftpd/Accounts.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The file's lines as the reader splits them: at LF, without the LF.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Outcome {
  bool taken;
  size_t users;
  std::string error;
};

Outcome Load(quor::fuzz::MemoryFile& file, std::string_view text) {
  file.Write(text.data(), text.size());
  quorftpd::Accounts accounts;
  std::string error;
  const bool taken = accounts.LoadFile(file.Path(), &error);
  return {taken, accounts.Size(), error};
}

// The line number the message names after " line ", or 0.
size_t NamedLine(const std::string& error) {
  const size_t at = error.find(" line ");
  return at == std::string::npos ? 0 : std::strtoul(error.c_str() + at + 6, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quor::fuzz::MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = Lines(text);
  const Outcome whole = Load(file, text);
  if (whole.taken) {
    std::set<std::string> names;
    for (std::string line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') names.insert(line.substr(0, line.find(':')));
    }
    if (whole.users != names.size()) Fail("users taken", std::to_string(whole.users));
    return 0;
  }
  if (whole.users != 0) Fail("a refused file left users behind", whole.error);
  const size_t bad = NamedLine(whole.error);
  if (bad < 1 || bad > lines.size()) Fail("the refusal names no line of the file", whole.error);
  std::string before;
  for (size_t i = 0; i + 1 < bad; ++i) before += lines[i] + "\n";
  if (!Load(file, before).taken) Fail("the lines before the named one are refused", whole.error);
  const Outcome alone = Load(file, lines[bad - 1]);
  if (alone.taken || NamedLine(alone.error) != 1) Fail("the named line alone", alone.error);
  return 0;
}
