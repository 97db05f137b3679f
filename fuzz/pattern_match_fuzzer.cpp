// The '*' and '?' matcher of LIST and NLST, against a plain dynamic-programming matcher.
//
// Input: the pattern up to the first zero byte, the name after it (each cut to 512 bytes,
// more than a file name or a command line can carry).
//
// Property: MatchesPattern agrees with the reference: '*' any run of bytes, '?' any one
// byte, other bytes themselves, and a pattern ending in ".*" also matches as if without it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ftpserver/engine/Listing.h"

namespace {

bool Reference(std::string_view pattern, std::string_view name) {
  // matches[j]: pattern[0, i) matches name[0, j), row by row.
  std::vector<char> matches(name.size() + 1, 0), next(name.size() + 1, 0);
  matches[0] = 1;
  for (char p : pattern) {
    next.assign(name.size() + 1, 0);
    if (p == '*') {
      char any = 0;
      for (size_t j = 0; j <= name.size(); ++j) next[j] = any = any || matches[j];
    } else {
      for (size_t j = 1; j <= name.size(); ++j) {
        next[j] = matches[j - 1] && (p == '?' || p == name[j - 1]);
      }
    }
    matches.swap(next);
  }
  return matches[name.size()];
}

bool ReferenceWithExtensionRule(std::string_view pattern, std::string_view name) {
  if (Reference(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         Reference(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split).substr(0, 512);
  const std::string_view name =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1).substr(0, 512);
  const bool got = quor::ftp::MatchesPattern(pattern, name);
  if (got != ReferenceWithExtensionRule(pattern, name)) {
    std::fprintf(stderr, "MatchesPattern(\"%.*s\", \"%.*s\") gave %d\n",
                 static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(name.size()),
                 name.data(), got);
    std::abort();
  }
  return 0;
}
