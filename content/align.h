// Alignment helper of the content modules.
#pragma once

#include <cstdint>

namespace vek::content {

template <class T>
inline T* align_up(void* p, uintptr_t a) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
}

}  // namespace vek::content
