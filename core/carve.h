// Reserve-and-carve helper shared by the memory queries and init.
//
// Every region reserves its size plus its worst-case alignment loss, so the
// total never depends on where the caller's block starts. With base == nullptr
// the carver only counts; the same layout code run with the caller's block
// places every region inside the counted total.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::core {

class Carver {
 public:
  explicit Carver(void* base) : base_(static_cast<std::byte*>(base)) {}

  // count objects of T at an align-byte boundary; reserves count*sizeof(T) + align - 1.
  template <class T>
  T* take(uint64_t count, uint64_t align) {
    return static_cast<T*>(bytes(count * sizeof(T), align));
  }

  // A region of size bytes that aligns itself inside its reserve (align 1).
  void* raw(uint64_t size) { return bytes(size, 1); }

  void* bytes(uint64_t size, uint64_t align) {
    std::byte* p = nullptr;
    if (base_ != nullptr) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(base_ + used_);
      p = reinterpret_cast<std::byte*>((at + (align - 1)) & ~static_cast<uintptr_t>(align - 1));
    }
    used_ += size + (align - 1);
    return p;
  }

  uint64_t used() const { return used_; }
  bool counting() const { return base_ == nullptr; }

 private:
  std::byte* base_;
  uint64_t used_ = 0;
};

inline uint64_t align_up(uint64_t x, uint64_t a) { return (x + (a - 1)) & ~(a - 1); }

template <class T>
inline T* align_ptr(void* p, uintptr_t a) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
}

}  // namespace vek::core
