// FTP replies: status lines formatted from a status and a text, and sent on a connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {
class SecureTcp;
}

namespace quor::ftp {

// Each CR LF-ended piece of text becomes a line "ddd-piece" ('-' on every line but the
// last, a space on the last); what follows the last CR LF becomes the last line. An empty
// text gives "ddd \r\n". With keepSpacedLines, an inner line (neither the first nor the
// last) that starts with a space is written as it stands, without the status.
std::string FormatReply(int32_t status, std::string_view text, bool keepSpacedLines = false);
// The three digits written for a status. A host may leave any 32-bit value in Status; one
// outside 100..999 has no three-digit form, so it is written as 500, which every client
// reads as a failed command instead of stumbling over a malformed line.
std::string FormatStatus(int32_t status);
// The status as FormatStatus writes it.
int32_t WireStatus(int32_t status);

// A path as a reply line carries it: every CR followed by a NUL (RFC 959's rule for names
// that hold a CR), so that neither the CR nor a CR LF inside the name ends the line early.
std::string PathForReply(std::string_view path);

void SendReply(SecureTcp& connection, std::string_view reply);
// A text sent unchanged: no status, no formatting.
void SendText(SecureTcp& connection, std::string_view text);

}  // namespace quor::ftp
