// The extension module's readers of client text: LIST/NLST option words, MFMT's time, OPTS
// MLST's fact names, and the LIST line and fact time of any file time.
//
// Input: a file time (8 bytes), then the text.
//
// Properties: the path ParseListArguments returns is a suffix of the text; a time that
// ParseFactTime accepts is written back by FactTime as the text's first fourteen digits;
// a LIST line ends with the name and CR LF whatever the time; ParseFactNames yields only
// known facts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/ListArguments.h"

using namespace quor::ftpext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t when = 0;
  const size_t n = size < sizeof when ? size : sizeof when;
  std::memcpy(&when, data, n);
  const std::string_view text(reinterpret_cast<const char*>(data + n), size - n);

  const ListArguments arguments = ParseListArguments(text);
  if (arguments.path.size() > text.size() ||
      text.substr(text.size() - arguments.path.size()) != arguments.path) {
    std::abort();
  }
  if (auto t = ParseFactTime(text)) {
    if (FactTime(*t) != text.substr(0, 14)) std::abort();
  }
  if ((ParseFactNames(text) & ~unsigned{kAllFacts}) != 0) std::abort();

  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_mtime = static_cast<time_t>(when);
  const std::string name(text);
  const std::string line = LongListLine(name, st, static_cast<time_t>(when ^ 0x5a5a5a5a));
  if (line.size() < name.size() + 2 ||
      line.compare(line.size() - name.size() - 2, name.size(), name) != 0 ||
      line.substr(line.size() - 2) != "\r\n") {
    std::abort();
  }
  FactTime(static_cast<time_t>(when));
  return 0;
}
