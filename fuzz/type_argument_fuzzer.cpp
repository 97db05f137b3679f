// TYPE's argument, through the dispatcher of a logged-in session.
//
// Property: the reply and the session's transfer type follow the argument's first word:
// one byte A, I or L (any case) sets that type with 200, E gets 504 "Type E", any other
// single byte 504, and no argument or a longer first word 500; only A, I and L change the
// type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/LoggedInSession.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Outcome {
  std::string reply;
  char type;  // 0: unchanged
};

Outcome Expected(std::string_view argument) {
  size_t start = 0;
  while (start < argument.size() && IsBlank(argument[start])) ++start;
  size_t end = start;
  while (end < argument.size() && !IsBlank(argument[end])) ++end;
  if (end - start != 1) return {"500 Command not understood.\r\n", 0};
  switch (argument[start]) {
    case 'a': case 'A': return {"200 Type set to A.\r\n", 'A'};
    case 'i': case 'I': return {"200 Type set to I.\r\n", 'I'};
    case 'l': case 'L': return {"200 Type set to L (byte size 8).\r\n", 'L'};
    case 'e': case 'E': return {"504 Type E not implemented.\r\n", 0};
    default: return {"504 Command not implemented for that parameter.\r\n", 0};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view argument(reinterpret_cast<const char*>(data), size);
  argument = argument.substr(0, argument.find('\n'));
  // A first word of its own beforehand shows whether this one changed it.
  quor::fuzz::DispatchCommand("TYPE", size % 2 ? "A" : "I");
  const char before = quor::fuzz::CurrentTransferType();
  const std::string reply = quor::fuzz::DispatchCommand("TYPE", argument);
  const Outcome expected = Expected(argument);
  const char type = expected.type ? expected.type : before;
  if (reply != expected.reply || quor::fuzz::CurrentTransferType() != type) {
    std::fprintf(stderr, "TYPE reply\n  %s(type %c) differs from\n  %s(type %c)", reply.c_str(),
                 quor::fuzz::CurrentTransferType(), expected.reply.c_str(), type);
    std::abort();
  }
  return 0;
}
