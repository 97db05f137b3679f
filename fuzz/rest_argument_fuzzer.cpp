// REST's offset, through the dispatcher of a logged-in session that allows restarts.
//
// Property: the reply is exactly what the offset's plain reading gives: "350 Restarting
// at N." for 1 to 19 decimal digits (blanks around them allowed) naming at most the
// largest 64-bit signed offset, 500 for no argument, 501 for anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/LoggedInSession.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Expected(std::string_view argument) {
  while (!argument.empty() && IsBlank(argument.front())) argument.remove_prefix(1);
  while (!argument.empty() && IsBlank(argument.back())) argument.remove_suffix(1);
  if (argument.empty()) return "500 'REST': command not understood.\r\n";
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  bool valid = argument.size() <= 19;
  for (char c : argument) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!valid || value > kMost) return "501 Syntax error in parameters or arguments.\r\n";
  return "350 Restarting at " + std::to_string(value) +
         ". Send STORE or RETRIEVE to initiate transfer.\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view argument(reinterpret_cast<const char*>(data), size);
  argument = argument.substr(0, argument.find('\n'));
  const std::string reply = quor::fuzz::DispatchCommand("REST", argument);
  const std::string expected = Expected(argument);
  if (reply != expected) {
    std::fprintf(stderr, "REST reply\n  %s differs from\n  %s", reply.c_str(), expected.c_str());
    std::abort();
  }
  return 0;
}
