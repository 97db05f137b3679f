// Intrusive reference counting for every object whose lifetime the components share.
//
// An object starts with a count of 1, owned by whoever created it (MakeRef adopts that
// reference). Release deletes the object when the count reaches 0. Objects live on one
// thread, so the count is a plain integer. A class that must know when somebody besides
// its owner holds it (a control that subscribes to its transport only while a host holds
// it) overrides OnHoldChanged, called when the count crosses between 1 and 2.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/PlatformExport.h"

namespace quor {

class QUOR_PLATFORM_API RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  uint32_t AddRef() {
    ++count_;
    if (count_ == 2) OnHoldChanged(true);
    return count_;
  }
  uint32_t Release() {
    if (count_ == 2) OnHoldChanged(false);
    uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  uint32_t RefCount() const { return count_; }

 protected:
  virtual ~RefCounted() = default;
  // true: the count went from 1 to 2; false: it is about to go from 2 to 1.
  virtual void OnHoldChanged(bool heldByOthers) {}

 private:
  uint32_t count_ = 1;
};

// A counted reference. Copying adds a reference, destruction releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes an additional reference on p.
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  ~Ref() { Reset(); }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Wraps a pointer whose reference the caller hands over (the creation reference).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

// A counted reference to the same object, seen as another class of its hierarchy; empty
// when the object is not of that class.
template <class T, class U>
Ref<T> RefCast(const Ref<U>& r) {
  return Ref<T>(dynamic_cast<T*>(r.get()));
}

}  // namespace quor
