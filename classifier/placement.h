// Placement of the classifier's records in caller memory: each record sits at
// the first boundary of its alignment, and its size query pays for the slack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::classifier {

template <class T = std::byte>
T* align_up(void* p, uintptr_t alignment) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (alignment - 1)) & ~(alignment - 1));
}

inline std::byte* advance(void* p, uint64_t bytes) { return static_cast<std::byte*>(p) + bytes; }

// Places records one after another, each at its boundary, and counts the
// worst-case bytes (size plus alignment slack); with a null base it only counts.
class Placer {
 public:
  explicit Placer(void* base) : at_(reinterpret_cast<uintptr_t>(base)), counting_(base == nullptr) {}

  template <class T>
  T* take(uint64_t count, uintptr_t alignment) {
    worst_ += count * sizeof(T) + alignment - 1;
    if (counting_) return nullptr;
    const uintptr_t p = (at_ + (alignment - 1)) & ~(alignment - 1);
    at_ = p + count * sizeof(T);
    return reinterpret_cast<T*>(p);
  }

  uint64_t worst() const { return worst_; }

 private:
  uintptr_t at_;
  bool counting_;
  uint64_t worst_ = 0;
};

}  // namespace vek::classifier
