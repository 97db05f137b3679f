#include "popclient/ReplyFields.h"

#include <limits>

namespace quor::pop {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || (c >= '\n' && c <= '\r'); }

// The text after leading blanks and the first field; empty when nothing follows it.
std::string_view AfterFirstField(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  while (i < text.size() && !IsBlank(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

ClassifiedReply ClassifyReply(std::string_view line) {
  // Only a line that starts with the status is positive (RFC 1939): a refusal that quotes
  // "+OK" in its text ("-ERR bad password; +OK is what you wanted") is still a refusal.
  if (line.starts_with("+OK")) {
    std::string_view rest = line.substr(3);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return {true, std::string(rest)};
  }
  if (size_t err = line.find("-ERR"); err != std::string_view::npos) {
    return {false, std::string(line.substr(err + 4))};
  }
  return {false, std::string(line)};
}

int32_t DecimalToLong(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // stays clamped however many digits follow
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value >= kLimit ? kLimit - 1 : value);
}

int32_t LeadingNumber(std::string_view replyText) { return DecimalToLong(replyText); }

int32_t ListSize(std::string_view replyText) { return DecimalToLong(AfterFirstField(replyText)); }

std::string UidlIdentifier(std::string_view replyText) {
  std::string_view rest = AfterFirstField(replyText);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && static_cast<signed char>(rest.back()) <= 32) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace quor::pop
