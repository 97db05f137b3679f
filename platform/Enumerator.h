// The object a collection hands out for _NewEnum: a snapshot of its items, walked with
// Next / Skip / Reset as automation enumerators are.
#pragma once

#include <vector>

#include "platform/Dispatch.h"
#include "platform/PlatformExport.h"

namespace quor {

class QUOR_PLATFORM_API Enumerator : public DispatchObject {
 public:
  explicit Enumerator(std::vector<Variant> items) : items_(std::move(items)) {}

  // Up to count items into out; kFalse when fewer than count were left.
  HResult Next(size_t count, std::vector<Variant>* out);
  HResult Skip(size_t count);
  void Reset() { position_ = 0; }
  size_t size() const { return items_.size(); }

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<Variant> items_;
  size_t position_ = 0;
};

}  // namespace quor
