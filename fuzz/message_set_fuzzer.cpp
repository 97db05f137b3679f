// The message-set syntax of Delete and Get ("2,4:6,2"), against a server's message count
// and the messages marked deleted.
//
// Input: one byte of count, one byte of how many marks follow as two-byte numbers, one flag
// byte (odd: no set at all), then the set's text. Counts past the entry limit cost a million
// numbers per input, which would slow the fuzzer a thousandfold: the unit tests hold the
// limit with an inflated count and a huge range.
//
// Properties: an accepted set names only messages 1..count that are not marked, never more
// than the entry limit, and printed back (runs as "a:b") it parses to the same numbers; a
// refused set leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "popclient/MessageSet.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

std::string Print(const std::vector<int32_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t last = i;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(numbers[i]);
    if (last > i) text += ':' + std::to_string(numbers[last]);
    i = last + 1;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t count = data[0];
  const size_t markCount = data[1];
  const bool noText = data[2] & 1;
  size_t at = 3;
  std::set<int32_t> marks;
  for (size_t i = 0; i < markCount && at + 2 <= size; ++i, at += 2) {
    marks.insert(data[at] | data[at + 1] << 8);
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + at, size - at);
  const std::optional<std::string_view> set = noText ? std::nullopt : std::optional(text);

  std::vector<int32_t> numbers{-1};
  if (!quor::pop::ParseMessageSet(set, count, marks, &numbers)) {
    if (!numbers.empty()) Fail("a refused set left numbers behind", text);
    return 0;
  }
  if (numbers.size() > quor::pop::kMaxMessageSetEntries) Fail("over the entry limit", text);
  for (int32_t n : numbers) {
    if (n < 1 || n > count || marks.count(n) != 0) Fail("a message outside the mailbox", text);
  }
  if (numbers.empty()) return 0;  // nothing to print: an empty text means every message
  const std::string printed = Print(numbers);
  std::vector<int32_t> again;
  if (!quor::pop::ParseMessageSet(printed, count, marks, &again) || again != numbers) {
    Fail("printed set reads differently", printed);
  }
  return 0;
}
