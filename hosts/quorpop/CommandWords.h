// A command written as one line of text ("procmail -d %T", "pass show mail/ann") cut into
// the words of its argument vector, without a shell: blanks separate words, single quotes
// keep everything up to the next single quote, double quotes keep blanks and take
// backslash escapes of '"' and '\'. A user who wants a shell writes one ("sh -c '...'").
// Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorpop {

// Nothing for an unclosed quote or a line with no word.
std::optional<std::vector<std::string>> SplitCommand(const std::string& line);

// Replaces %F by sender and %T by recipient in each word ("%%" is a single '%'). The
// values are already reduced to address characters (AddressArgument), so a message cannot
// turn them into an option or a second word.
std::vector<std::string> ExpandPlaceholders(const std::vector<std::string>& words,
                                            const std::string& sender, const std::string& recipient);

// What of an address taken from a message may reach a program's argument: letters, digits
// and "@._+-=", without leading '-' (which a program would read as an option); empty when
// nothing remains.
std::string AddressArgument(const std::string& address);

}  // namespace quorpop
