#include "popclient/CommandBodyReader.h"

namespace quor::pop {

void CommandBodyReader::Start(std::string_view statusLine) {
  text_.assign(statusLine);
  text_ += "\r\n";
}

CommandBodyReader::Outcome CommandBodyReader::Append(std::span<const uint8_t> chunk) {
  constexpr std::string_view kTerminator = "\r\n.\r\n";
  // Only the new bytes, and the four before them, can complete the terminator: searching
  // from there keeps a long reply linear.
  const size_t from = text_.size() >= kTerminator.size() - 1 ? text_.size() - (kTerminator.size() - 1) : 0;
  text_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  if (size_t end = text_.find(kTerminator, from); end != std::string::npos) {
    text_.resize(end);
    return Outcome::Complete;
  }
  if (text_.size() > limit_) {
    text_.clear();
    return Outcome::TooLong;
  }
  return Outcome::Pending;
}

}  // namespace quor::pop
