// Reading POP3 status lines: positive or negative, the reply text, and the fields the
// mailbox operations take from it. Pure functions on bytes; no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "popclient/MailExport.h"

namespace quor::pop {

struct ClassifiedReply {
  bool positive = false;
  // After the leading "+OK" (one blank dropped), after the first "-ERR" (blank kept), or
  // the whole line otherwise.
  std::string text;
};

// Positive only when the line starts with "+OK", case-sensitively; everything else is a
// refusal, whatever it quotes.
ClassifiedReply ClassifyReply(std::string_view line);

// A decimal string-to-long reading: leading white space, an optional sign, digits up to the
// first other byte; no digits gives 0; values beyond 32 bits are clamped.
QUOR_MAIL_API int32_t DecimalToLong(std::string_view text);

// STAT ("2 320" gives 2) and RETR ("1234 octets" gives 1234; none gives 0).
int32_t LeadingNumber(std::string_view replyText);
// LIST n: the number after the first field ("3 120" gives 120, "3" gives 0).
int32_t ListSize(std::string_view replyText);
// UIDL n: the rest after the first field, without leading blanks and without trailing bytes
// whose signed 8-bit value is 32 or less.
std::string UidlIdentifier(std::string_view replyText);

}  // namespace quor::pop
