/*
 * Walks a fixed list of items with a single position that Next and Skip advance and Reset returns
 * to the start. The position never passes the end of the list, which the subtraction in Skip
 * relies on.
 */
#include "platform/Enumerator.h"

namespace quor {

HResult Enumerator::Next(size_t count, std::vector<Variant>* out) {
  size_t taken = 0;
  // With 5 items and position 3, Next(4) appends 2, leaves position 5 and returns kFalse.
  while (taken < count && position_ < items_.size()) {
    out->push_back(items_[position_++]);
    ++taken;
  }
  return taken == count ? kOk : kFalse;
}

HResult Enumerator::Skip(size_t count) {
  size_t left = items_.size() - position_;
  position_ += std::min(count, left);
  return count <= left ? kOk : kFalse;
}

const MemberTable* Enumerator::Members() const {
  static const MemberTable table =
      MemberTableBuilder<Enumerator>()
          .Method(1, "Next",
                  [](Enumerator& e, std::span<Variant>, Variant* r) {
                    std::vector<Variant> one;
                    HResult hr = e.Next(1, &one);
                    // At the end the result becomes an empty Variant and the status kFalse, which
                    // is not a failure, so Invoke records no error.
                    if (r) *r = one.empty() ? Variant() : one.front();
                    return hr;
                  })
          .Method(2, "Skip",
                  [](Enumerator& e, std::span<Variant> args, Variant*) {
                    int32_t n = 1;
                    if (HResult hr = ArgInt32(args, 0, 1, &n); Failed(hr)) return hr;
                    // A negative count cast to size_t would become huge and skip everything.
                    return e.Skip(n < 0 ? 0 : static_cast<size_t>(n));
                  })
          .Method(3, "Reset",
                  [](Enumerator& e, std::span<Variant>, Variant*) {
                    e.Reset();
                    return kOk;
                  })
          .Build();
  return &table;
}

}  // namespace quor
