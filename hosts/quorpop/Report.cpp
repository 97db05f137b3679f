#include "hosts/quorpop/Report.h"

#include <cstdio>

namespace quorpop {

int Fail(const Failure& failure) {
  std::fprintf(stderr, "quorpop: %s\n", failure.message.c_str());
  return failure.code;
}

void Notice(const std::string& text) { std::fprintf(stderr, "quorpop: %s\n", text.c_str()); }

}  // namespace quorpop
