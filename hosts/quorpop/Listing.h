// Reading the lines of STAT, LIST and UIDL replies. Sizes and counts are 64-bit: a mailbox
// may hold more than 2 GiB, and a clamped size would misstate it. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorpop {

// "n rest" lines of a LIST or UIDL body (CR LF separated), in the server's order.
std::vector<std::pair<int32_t, std::string>> NumberedLines(const std::string& body);
// The LIST body as message number -> announced size.
std::map<int32_t, int64_t> ListSizes(const std::string& body);
// The leading decimal number of text after blanks; values past 64 bits stay at the maximum.
uint64_t LeadingUnsigned(const std::string& text);
// "COUNT SIZE" of a STAT reply.
std::pair<uint64_t, uint64_t> StatCounts(const std::string& statText);

}  // namespace quorpop
