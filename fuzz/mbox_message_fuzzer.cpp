// A fetched message appended to an mbox: the sender taken from its header section for the
// "From " line, each line quoted (mboxrd) and ended by LF.
//
// Input: the message as the server sent it.
//
// Properties: the file grows by exactly one message: a "From " line naming a sender with
// no blank, then lines of which none starts with "From ", ending in a blank line; taking
// one '>' from each line that starts with ">...From " gives back the message's lines, each
// without the CR before its LF.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/quorpop/Mbox.h"
#include "hosts/quorpop/Spool.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Unquoted(const std::string& line) {
  const size_t first = line.find_first_not_of('>');
  if (first != 0 && first != std::string::npos && line.compare(first, 5, "From ") == 0) return line.substr(1);
  return line;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

const std::string& BoxPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/quor-fuzz-mbox-XXXXXX";
    if (!mkdtemp(pattern)) Fail("mkdtemp");
    return std::string(pattern) + "/box";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  unlink(BoxPath().c_str());
  quorpop::Spool spool;
  quorpop::Mbox box;
  std::string error;
  if (!spool.Open(&error) || !spool.Write({data, size}, &error)) Fail("spool", error);
  if (!box.Open(BoxPath(), &error) || !box.Append(spool, &error)) Fail("append", error);

  std::vector<std::string> stored = Lines(ReadAll(BoxPath()));
  if (stored.size() < 2 || stored.front().rfind("From ", 0) != 0) Fail("no From line", stored.front());
  const std::string separator = stored.front();
  const size_t senderEnd = separator.find(' ', 5);
  if (senderEnd == 5 || senderEnd == std::string::npos) Fail("no sender", separator);
  if (!stored.back().empty()) Fail("no blank line at the end");
  stored.erase(stored.begin());
  stored.pop_back();
  std::vector<std::string> expected = Lines(message);
  for (std::string& line : expected) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  // A message whose last line has no LF gets one; the lines are the same either way.
  if (stored.size() != expected.size()) Fail("line count", std::to_string(stored.size()) + " vs " + std::to_string(expected.size()));
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i].rfind("From ", 0) == 0) Fail("an unquoted From line", stored[i]);
    if (Unquoted(stored[i]) != expected[i]) Fail("a line changed", stored[i]);
  }
  return 0;
}
