// Event sinks of one outgoing interface, kept in places as automation connection points do.
//
// A new sink takes the first free place and gets place + 1 as its cookie; Unadvise empties
// the place. Raise reads the number of places once, then calls the sink of each place in
// order, skipping places emptied meanwhile (a sink may disconnect itself or another sink
// during the raise); a sink's result or failure never stops the others. Each sink is held
// by a counted reference for the duration of its call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/HResult.h"
#include "platform/RefCounted.h"

namespace quor {

template <class Sink>
class ConnectionPoint {
 public:
  HResult Advise(Ref<Sink> sink, uint32_t* cookie) {
    if (!sink) return kPointer;
    size_t place = 0;
    while (place < places_.size() && places_[place]) ++place;
    if (place == places_.size()) {
      places_.push_back(std::move(sink));
    } else {
      places_[place] = std::move(sink);
    }
    if (cookie) *cookie = static_cast<uint32_t>(place + 1);
    return kOk;
  }

  HResult Unadvise(uint32_t cookie) {
    if (cookie == 0 || cookie > places_.size() || !places_[cookie - 1]) return kNoConnection;
    Ref<Sink> dropped = std::move(places_[cookie - 1]);
    places_[cookie - 1] = nullptr;
    return kOk;
  }

  // Calls call(Sink&) for every connected sink; what call returns is ignored.
  template <class Call>
  void Raise(Call&& call) {
    const size_t count = places_.size();
    for (size_t i = 0; i < count; ++i) {
      if (i >= places_.size() || !places_[i]) continue;
      Ref<Sink> sink = places_[i];
      try {
        (void)call(*sink);
      } catch (...) {
        // A failing sink must not keep the others from hearing the event.
      }
    }
  }

  size_t ConnectedCount() const {
    size_t n = 0;
    for (auto& p : places_) n += p ? 1 : 0;
    return n;
  }
  void Clear() { places_.clear(); }

 private:
  std::vector<Ref<Sink>> places_;
};

}  // namespace quor
