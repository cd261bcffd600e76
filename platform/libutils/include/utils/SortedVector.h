// SortedVector<T>: items kept in ascending order of operator<, without
// duplicates: adding an item equal to a present one replaces it.
#ifndef UTILS_SORTED_VECTOR_H
#define UTILS_SORTED_VECTOR_H

#include <sys/types.h>

#include <algorithm>
#include <vector>

#include "utils/ContainerChecks.h"
#include "utils/Errors.h"

namespace android {

template <typename TYPE>
class SortedVector {
 public:
  typedef TYPE value_type;

  size_t size() const { return mItems.size(); }
  bool isEmpty() const { return mItems.empty(); }
  size_t capacity() const { return mItems.capacity(); }
  ssize_t setCapacity(size_t size) {
    if (size >= mItems.size()) mItems.reserve(size);
    return static_cast<ssize_t>(mItems.capacity());
  }
  const TYPE* array() const { return mItems.data(); }

  const TYPE& operator[](size_t index) const { return itemAt(index); }
  const TYPE& itemAt(size_t index) const {
    checkContainerIndex("SortedVector::itemAt", index, mItems.size());
    return mItems[index];
  }
  // For changing what the order does not depend on.
  TYPE& editItemAt(size_t index) {
    checkContainerIndex("SortedVector::editItemAt", index, mItems.size());
    return mItems[index];
  }

  // The index of the item equal to `item`, or NAME_NOT_FOUND.
  ssize_t indexOf(const TYPE& item) const {
    const size_t at = orderOf(item);
    if (at == mItems.size() || item < mItems[at]) return NAME_NOT_FOUND;
    return static_cast<ssize_t>(at);
  }
  // Where `item` is or would go.
  size_t orderOf(const TYPE& item) const {
    return static_cast<size_t>(std::lower_bound(mItems.begin(), mItems.end(), item) -
                               mItems.begin());
  }

  // Inserts in order, or replaces the equal item; answers its index.
  ssize_t add(const TYPE& item) {
    const size_t at = orderOf(item);
    if (at < mItems.size() && !(item < mItems[at])) {
      mItems[at] = item;
    } else {
      mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(at), item);
    }
    return static_cast<ssize_t>(at);
  }
  // Removes the equal item; answers the index it had, or NAME_NOT_FOUND.
  ssize_t remove(const TYPE& item) {
    const ssize_t at = indexOf(item);
    if (at >= 0) mItems.erase(mItems.begin() + at);
    return at;
  }
  ssize_t removeItemsAt(size_t index, size_t count = 1) {
    return removeContainerRange(mItems, index, count);
  }
  ssize_t removeAt(size_t index) { return removeItemsAt(index, 1); }
  void clear() { mItems.clear(); }

  typename std::vector<TYPE>::const_iterator begin() const { return mItems.begin(); }
  typename std::vector<TYPE>::const_iterator end() const { return mItems.end(); }

 private:
  std::vector<TYPE> mItems;
};

}  // namespace android

#endif  // UTILS_SORTED_VECTOR_H
