/*
 * Prints failures and notices to standard error behind one shared context string, which starts
 * empty and stays until SetReportContext replaces it.
 */
#include "hosts/quorpop/Report.h"

#include <cstdio>

namespace quorpop {
namespace {

std::string& Context() {
  static std::string context;
  return context;
}

}  // namespace

void SetReportContext(std::string context) { Context() = std::move(context); }

int Fail(const Failure& failure) {
  std::fprintf(stderr, "quorpop: %s%s\n", Context().c_str(), failure.message.c_str());
  return failure.code;
}

void Notice(const std::string& text) { std::fprintf(stderr, "quorpop: %s%s\n", Context().c_str(), text.c_str()); }

}  // namespace quorpop
