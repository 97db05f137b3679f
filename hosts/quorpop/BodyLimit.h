// How far a body may exceed the size the server announced for it (LIST) before quorpop
// takes it for a fault and stops reading.
//
// A server that stores mail with LF line ends may count one byte short per line; one that
// adds a header on retrieval (Status:, X-UIDL:) a few hundred bytes more. 1/16 of the size
// covers the first for lines of 15 bytes and longer, 8 KiB the second. Anything beyond is a
// different or an endless message, which must not fill the disk or the memory.
#pragma once

#include <cstdint>
#include <limits>

namespace quorpop {

inline constexpr int64_t kOversizeFixedMargin = 8 * 1024;

constexpr int64_t BodyLimit(int64_t announced) {
  if (announced < 0) announced = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (announced > (kMax - kOversizeFixedMargin) / 2) return kMax;
  return announced + announced / 16 + kOversizeFixedMargin;
}

}  // namespace quorpop
