/*
 * Cuts text at its first zero byte, and folds and compares it by ASCII case without using the
 * locale.
 */
#include "platform/Text.h"

namespace quor {

std::string TruncateAtZero(std::string_view text) {
  // Without a zero, find gives npos and substr keeps the whole text.
  return std::string(text.substr(0, text.find('\0')));
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace quor
