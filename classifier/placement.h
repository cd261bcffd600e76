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

}  // namespace vek::classifier
