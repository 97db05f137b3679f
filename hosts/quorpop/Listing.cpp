/*
 * Turns the text of STAT, LIST and UIDL replies into numbers and strings. NumberedLines splits a
 * body, ListSizes reads each rest as a size, and StatCounts takes two numbers from one line; the
 * last two share LeadingUnsigned, which stops at a maximum instead of wrapping.
 */
#include "hosts/quorpop/Listing.h"

#include <limits>

#include "popclient/ReplyFields.h"

namespace quorpop {

std::vector<std::pair<int32_t, std::string>> NumberedLines(const std::string& body) {
  std::vector<std::pair<int32_t, std::string>> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find("\r\n", start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    const size_t blank = line.find(' ');
    // A line without a blank, an empty one included, is dropped; "1 120" gives the rest "120".
    if (blank != std::string::npos) {
      lines.emplace_back(quor::pop::DecimalToLong(line), line.substr(blank + 1));
    }
    start = end + 2;
  }
  return lines;
}

uint64_t LeadingUnsigned(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, because unsigned overflow would wrap to a small number. Once at
    // kMax, the value stays there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

std::map<int32_t, int64_t> ListSizes(const std::string& body) {
  std::map<int32_t, int64_t> sizes;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  for (const auto& [number, rest] : NumberedLines(body)) {
    // A repeated number keeps its last size. The cap keeps the cast from giving a negative size.
    sizes[number] = static_cast<int64_t>(std::min(LeadingUnsigned(rest), kMax));
  }
  return sizes;
}

std::pair<uint64_t, uint64_t> StatCounts(const std::string& statText) {
  const uint64_t count = LeadingUnsigned(statText);
  size_t i = statText.find_first_not_of(" \t");
  // Steps past the first word: in "2 320" i becomes 1 and " 320" gives 320. Without a second word
  // the size is 0.
  i = i == std::string::npos ? statText.size() : statText.find_first_of(" \t", i);
  return {count, i == std::string::npos ? 0 : LeadingUnsigned(statText.substr(i))};
}

}  // namespace quorpop
