// The message-set syntax of Delete and Get: "2,4:6,2" names messages 2, 4, 5, 6, 2 in that
// order. A missing or empty text names every message from 1 to the count that is not
// marked deleted. Pure function; no state.
//
// Memory is bounded: a set (or a server's count) that would name more than kMaxEntries
// messages is refused like an invalid one, so a STAT count a server inflates cannot make
// the control allocate for billions of numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "popclient/MailExport.h"

namespace quor::pop {

inline constexpr size_t kMaxMessageSetEntries = 1'000'000;

// false when the set is invalid: an item out of 1..count, a range a:b without a < b, an
// empty item, or a number marked in deleteMarks. *out holds the numbers in handling order.
QUOR_MAIL_API bool ParseMessageSet(std::optional<std::string_view> text, int32_t count,
                     const std::set<int32_t>& deleteMarks, std::vector<int32_t>* out);

}  // namespace quor::pop
