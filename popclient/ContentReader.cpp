#include "popclient/ContentReader.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace quor::pop {
namespace {

constexpr uint8_t kTerminator[] = {'\r', '\n', '.', '\r', '\n'};
constexpr int32_t kTerminatorSize = 5;

// Dot-unstuffing states: 0 inside a line, 1 after LF, 2 after LF and one dot.
constexpr int32_t kInLine = 0;
constexpr int32_t kLineStart = 1;
constexpr int32_t kAfterDot = 2;

}  // namespace

void ContentReader::Reset(bool followed) {
  followed_ = followed;
  // The status line's CR LF is already read: it stands in for the terminator's first two
  // bytes, and the body starts at the beginning of a line.
  terminatorMatch_ = 2;
  borrowed_ = 2;
  unstuffState_ = kLineStart;
  bytesDelivered_ = 0;
}

void ContentReader::Unstuff(std::span<const uint8_t> bytes, ByteArray* out) {
  const size_t base = out->size();
  out->resize(base + bytes.size());
  uint8_t* write = out->data() + base;
  const uint8_t* read = bytes.data();
  const uint8_t* const end = read + bytes.size();
  while (read < end) {
    if (unstuffState_ == kLineStart && *read == '.') {
      unstuffState_ = kAfterDot;
      *write++ = *read++;
      continue;
    }
    if (unstuffState_ == kAfterDot && *read == '.') {  // the second dot of a stuffed line
      unstuffState_ = kInLine;
      ++read;
      continue;
    }
    // The rest of the line goes as it is. Any LF starts a line, a bare one too (after an
    // empty line or a lone dot).
    const auto* lf = static_cast<const uint8_t*>(memchr(read, '\n', static_cast<size_t>(end - read)));
    const uint8_t* stop = lf ? lf + 1 : end;
    std::memcpy(write, read, static_cast<size_t>(stop - read));
    write += stop - read;
    read = stop;
    unstuffState_ = lf ? kLineStart : kInLine;
  }
  out->resize(static_cast<size_t>(write - out->data()));
}

void ContentReader::HoldTail(std::span<const uint8_t>* chunk) {
  const size_t longest = std::min<size_t>(chunk->size(), kTerminatorSize - 1);
  for (size_t k = longest; k > 0; --k) {
    if (std::equal(chunk->end() - static_cast<ptrdiff_t>(k), chunk->end(), kTerminator)) {
      terminatorMatch_ = static_cast<int32_t>(k);
      *chunk = chunk->first(chunk->size() - k);
      return;
    }
  }
  terminatorMatch_ = 0;
}

void ContentReader::Scan(std::span<const uint8_t> chunk, Pieces* out) {
  out->released.clear();
  out->body.clear();
  out->complete = false;
  out->rest = 0;

  if (terminatorMatch_ > 0) {
    const size_t rest = static_cast<size_t>(kTerminatorSize - terminatorMatch_);
    const size_t compared = std::min(rest, chunk.size());
    const bool matches =
        std::equal(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(compared),
                   kTerminator + terminatorMatch_);
    if (matches && compared == rest) {
      // Whatever of the terminator's CR LF came in this body (and not with the status
      // line) ends the last line of content.
      const int32_t contentBytes = std::max(0, 2 - borrowed_);
      Unstuff(std::span(kTerminator + borrowed_, static_cast<size_t>(contentBytes)),
              &out->released);
      bytesDelivered_ += static_cast<int64_t>(out->released.size());
      terminatorMatch_ = 0;
      borrowed_ = 0;
      out->complete = true;
      if (followed_) out->rest = chunk.size() - compared;
      return;
    }
    if (matches) {
      terminatorMatch_ += static_cast<int32_t>(compared);
      return;
    }
    if (terminatorMatch_ > borrowed_) {
      Unstuff(std::span(kTerminator + borrowed_, static_cast<size_t>(terminatorMatch_ - borrowed_)),
              &out->released);
    }
    terminatorMatch_ = 0;
    borrowed_ = 0;
  }

  const auto* inside = followed_ ? static_cast<const uint8_t*>(
                                       memmem(chunk.data(), chunk.size(), kTerminator, kTerminatorSize))
                                 : nullptr;
  if (inside) {
    // A dot-stuffed body holds no line of one dot: the first CR LF "." CR LF ends it.
    out->complete = true;
    const size_t end = static_cast<size_t>(inside - chunk.data()) + kTerminatorSize;
    out->rest = chunk.size() - end;
    chunk = chunk.first(end - 3);
  } else if (chunk.size() >= kTerminatorSize &&
             std::equal(chunk.end() - kTerminatorSize, chunk.end(), kTerminator)) {
    out->complete = true;
    chunk = chunk.first(chunk.size() - 3);  // keeps the CR LF that ends the last line
  } else {
    HoldTail(&chunk);
  }
  Unstuff(chunk, &out->body);
  bytesDelivered_ += static_cast<int64_t>(out->released.size() + out->body.size());
}

HResult DeliverPieces(const ContentReader::Pieces& pieces, ContentSink& sink) {
  if (!pieces.released.empty()) {
    if (HResult hr = sink.Deliver(pieces.released); Failed(hr)) return hr;
  }
  if (!pieces.body.empty()) {
    if (HResult hr = sink.Deliver(pieces.body); Failed(hr)) return hr;
  }
  return pieces.complete ? sink.Finish() : kOk;
}

}  // namespace quor::pop
