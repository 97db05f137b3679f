/*
 * Builds reply bytes from a status and a text and hands them to the connection; FormatReply and
 * ReplyLine both take their digits from FormatStatus, so an out-of-range status becomes 500 in
 * either.
 */
#include "ftpserver/engine/Reply.h"

#include "ftpserver/engine/Replies.h"

#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

namespace quor::ftp {

int32_t WireStatus(int32_t status) { return status < 100 || status > 999 ? 500 : status; }

std::string FormatStatus(int32_t status) { return std::to_string(WireStatus(status)); }

std::string FormatReply(int32_t status, std::string_view hostText, bool keepSpacedLines) {
  const std::string code = FormatStatus(status);
  if (hostText.empty()) return code + " \r\n";
  const std::string text = ToProtocolText(hostText);
  std::string reply;
  reply.reserve(text.size() + 8);
  size_t start = 0;
  while (true) {
    size_t crlf = text.find("\r\n", start);
    if (crlf == std::string::npos) break;
    // True only when this CR LF ends the text: "a\r\nb\r\n" with 230 gives "230-a", "230 b", while
    // in "a\r\nb" the tail after the loop gets the space.
    const bool last = crlf + 2 == text.size();
    const bool inner = start > 0 && !last;
    if (!(keepSpacedLines && inner && text[start] == ' ')) {
      reply += code;
      reply += last ? ' ' : '-';
    }
    reply.append(text, start, crlf + 2 - start);
    start = crlf + 2;
  }
  if (start < text.size()) {
    reply += code;
    reply += ' ';
    reply.append(text, start);
    reply += "\r\n";
  }
  return reply;
}

std::string PathForReply(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out += c;
    // The NUL goes between CR and LF too, so a CR LF pair in a name is broken up.
    if (c == '\r') out += '\0';
  }
  return out;
}

void SendReply(SecureTcp& connection, std::string_view reply) { connection.Send(reply); }

void SendText(SecureTcp& connection, std::string_view text) {
  // Converts here, whereas SendReply expects bytes already in protocol form.
  connection.Send(ToProtocolText(text));
}

std::string ReplyLine(const FixedReply& reply) {
  return FormatStatus(reply.status) + " " + std::string(reply.text) + "\r\n";
}

}  // namespace quor::ftp
