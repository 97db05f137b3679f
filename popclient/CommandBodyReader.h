// Gathers the reply of a multi-line host command: the status line, CR LF, then every body
// chunk as it comes, until CR LF "." CR LF. Nothing is unstuffed: the host asked for the
// server's own text. The gathered text ends with the last body line without its CR LF (or
// with the status line when the body is empty).
//
// Memory is bounded: a reply that grows past the limit without its terminator ends the
// command (a server that never ends its reply must not make us hold all it sends).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quor::pop {

class CommandBodyReader {
 public:
  enum class Outcome { Pending, Complete, TooLong };

  static constexpr size_t kDefaultLimit = 16 * 1024 * 1024;

  void Start(std::string_view statusLine);
  Outcome Append(std::span<const uint8_t> chunk);
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }
  void SetLimit(size_t bytes) { limit_ = bytes; }

 private:
  std::string text_;
  size_t limit_ = kDefaultLimit;
};

}  // namespace quor::pop
