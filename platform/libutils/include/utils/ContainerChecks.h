// What Vector, SortedVector and KeyedVector share: the index check (reading
// outside a container ends the process with a fatal log line instead of
// reading memory) and the removal of a range.
#ifndef UTILS_CONTAINER_CHECKS_H
#define UTILS_CONTAINER_CHECKS_H

#include <sys/types.h>

#include <cstddef>

#include "utils/Errors.h"

namespace android {

__attribute__((visibility("default"), noreturn)) void containerIndexFatal(
    const char* container, size_t index, size_t size);

inline void checkContainerIndex(const char* container, size_t index, size_t size) {
  if (index >= size) containerIndexFatal(container, index, size);
}

// Removes items [index, index + count) of a std::vector; answers index, or
// BAD_INDEX (removing nothing) when the range leaves the vector.
template <typename Items>
ssize_t removeContainerRange(Items& items, size_t index, size_t count) {
  if (index > items.size() || count > items.size() - index) return BAD_INDEX;
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(index);
  items.erase(first, first + static_cast<std::ptrdiff_t>(count));
  return static_cast<ssize_t>(index);
}

}  // namespace android

#endif  // UTILS_CONTAINER_CHECKS_H
