#include "ftpserver/engine/Reply.h"

#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

namespace quor::ftp {

std::string FormatStatus(int32_t status) {
  if (status < 100 || status > 999) status = 500;
  return std::to_string(status);
}

std::string FormatReply(int32_t status, std::string_view hostText) {
  const std::string code = FormatStatus(status);
  if (hostText.empty()) return code + " \r\n";
  const std::string text = ToProtocolText(hostText);
  std::string reply;
  reply.reserve(text.size() + 8);
  size_t start = 0;
  while (true) {
    size_t crlf = text.find("\r\n", start);
    if (crlf == std::string::npos) break;
    const bool last = crlf + 2 == text.size();
    reply += code;
    reply += last ? ' ' : '-';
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

void SendReply(SecureTcp& connection, std::string_view reply) { connection.Send(reply); }

void SendText(SecureTcp& connection, std::string_view text) {
  connection.Send(ToProtocolText(text));
}

void ReplyNotImplemented(SecureTcp& connection, std::string_view verb) {
  SendReply(connection, "502 " + std::string(verb) + " command not implemented.\r\n");
}

}  // namespace quor::ftp
