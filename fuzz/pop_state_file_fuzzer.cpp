// quorpop's state file: one "<hex account> <hex UID> <time>" line per message saved (older
// lines lack the time), appended as messages become durable, so a kill can leave the last
// line cut short anywhere.
//
// Input: two lengths (one byte each), the account text and the UID of the message to
// record, then the file as found.
//
// Properties: no line counts twice (records and older-form lines are at most the lines
// that end); a record appended to whatever the file held is there when the file is read
// again, with every record the file held before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/MemoryFile.h"
#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/StateFile.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quor::fuzz::MemoryFile file;
  if (size < 2 || size < 2u + data[0] + data[1]) return 0;
  const std::string account(reinterpret_cast<const char*>(data) + 2, data[0]);
  const std::string uid(reinterpret_cast<const char*>(data) + 2 + data[0], data[1]);
  const size_t at = 2u + data[0] + data[1];
  const std::string_view found(reinterpret_cast<const char*>(data) + at, size - at);
  file.Write(found.data(), found.size());

  std::string error;
  size_t recordsBefore = 0;
  {
    quorpop::StateFile state;
    if (!state.Open(file.Path(), &error)) Fail("open", error);
    size_t endedLines = 0;
    for (char c : found) endedLines += c == '\n';
    if (state.Records() + state.LegacyLines() > endedLines) Fail("a line counted twice");
    recordsBefore = state.Records();
    if (!state.Record(account, uid, &error)) Fail("record", error);
    if (!state.Holds(quorpop::MessageKey(account, uid))) Fail("recorded but not held");
  }
  quorpop::StateFile again;
  if (!again.Open(file.Path(), &error)) Fail("reopen", error);
  if (!again.Holds(quorpop::MessageKey(account, uid))) Fail("the record is lost", file.Read());
  if (again.Records() != recordsBefore + 1) Fail("records before the new one changed", file.Read());
  return 0;
}
