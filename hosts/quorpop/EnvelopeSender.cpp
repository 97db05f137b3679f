#include "hosts/quorpop/EnvelopeSender.h"

#include <strings.h>

namespace quorpop {
namespace {

// The value of the first field called `name` in the header section, or nothing.
std::string_view FieldValue(std::string_view message, std::string_view name) {
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the header section ends at the first empty line
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      return line.substr(name.size() + 1);
    }
    start = end + 1;
  }
  return {};
}

// "<a@b>" or "Name <a@b>" gives a@b; otherwise the first word holding an '@'.
std::string AddressIn(std::string_view value) {
  const size_t open = value.find('<');
  const size_t close = open == std::string_view::npos ? open : value.find('>', open);
  if (close != std::string_view::npos) return std::string(value.substr(open + 1, close - open - 1));
  size_t start = 0;
  while (start < value.size()) {
    const size_t end = value.find_first_of(" \t,", start);
    const std::string_view word = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
    if (word.find('@') != std::string_view::npos) return std::string(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string EnvelopeSender(std::string_view message) {
  for (const std::string_view field : {"Return-Path", "From"}) {
    std::string address = AddressIn(FieldValue(message, field));
    // Only what an mbox separator line can carry: no blanks, nothing unprintable.
    std::string printable;
    for (char c : address) {
      if (c > ' ' && c < 0x7f) printable += c;
    }
    if (!printable.empty()) return printable;
  }
  return "MAILER-DAEMON";
}

}  // namespace quorpop
