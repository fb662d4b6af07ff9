// Static storage for an object that the module's start-up sequence builds and destroys
// at its place in the sequence, rather than where the C++ runtime would put it.
#pragma once

#include <new>
#include <utility>

namespace Qo {

template <typename T>
class StaticObject {
 public:
  // Constant-initialised and trivially destroyed: the runtime neither builds nor tears
  // it down, so only the sequence decides when the object exists.
  constexpr StaticObject() = default;
  StaticObject(const StaticObject&) = delete;
  StaticObject& operator=(const StaticObject&) = delete;

  template <typename... Args>
  void Build(Args&&... args) {
    if (mBuilt) return;
    new (mStorage) T(std::forward<Args>(args)...);
    mBuilt = true;
  }
  void Destroy() {
    if (!mBuilt) return;
    mBuilt = false;
    Get().~T();
  }
  bool Built() const { return mBuilt; }

  T& Get() { return *std::launder(reinterpret_cast<T*>(mStorage)); }
  const T& Get() const { return *std::launder(reinterpret_cast<const T*>(mStorage)); }
  T* operator->() { return &Get(); }
  const T* operator->() const { return &Get(); }
  T& operator*() { return Get(); }

 private:
  alignas(T) unsigned char mStorage[sizeof(T)] = {};
  bool mBuilt = false;
};

}  // namespace Qo
