// Vector<T>: a growable array with index-based editing. Results that are
// indexes or status codes are ssize_t: the index, or a negative status
// (utils/Errors.h). Reading past the end is fatal (ContainerChecks.h).
#ifndef UTILS_VECTOR_H
#define UTILS_VECTOR_H

#include <sys/types.h>

#include <algorithm>
#include <vector>

#include "utils/ContainerChecks.h"
#include "utils/Errors.h"

namespace android {

template <typename TYPE>
class Vector {
 public:
  typedef TYPE value_type;
  typedef int (*compar_t)(const TYPE* lhs, const TYPE* rhs);

  size_t size() const { return mItems.size(); }
  bool isEmpty() const { return mItems.empty(); }
  size_t capacity() const { return mItems.capacity(); }
  // Never drops items: with 5 items, setCapacity(3) changes nothing and answers the present
  // capacity. The answer is the real capacity, which may exceed the size asked for.
  ssize_t setCapacity(size_t size) {
    if (size < mItems.size()) return static_cast<ssize_t>(mItems.capacity());
    mItems.reserve(size);
    return static_cast<ssize_t>(mItems.capacity());
  }

  const TYPE* array() const { return mItems.data(); }
  // Indexing through this pointer is unchecked, and the pointer dangles once the vector
  // reallocates to grow.
  TYPE* editArray() { return mItems.data(); }

  const TYPE& operator[](size_t index) const { return itemAt(index); }
  const TYPE& itemAt(size_t index) const {
    checkContainerIndex("Vector::itemAt", index, mItems.size());
    return mItems[index];
  }
  // On an empty vector size() - 1 wraps to the largest size_t, so the index check in itemAt()
  // catches it.
  const TYPE& top() const { return itemAt(mItems.size() - 1); }
  TYPE& editItemAt(size_t index) {
    checkContainerIndex("Vector::editItemAt", index, mItems.size());
    return mItems[index];
  }
  TYPE& editTop() { return editItemAt(mItems.size() - 1); }

  // Appends; answers the new item's index.
  ssize_t add(const TYPE& item) {
    mItems.push_back(item);
    return static_cast<ssize_t>(mItems.size() - 1);
  }
  // TYPE needs a default constructor only where this overload is called.
  ssize_t add() { return add(TYPE()); }
  void push_back(const TYPE& item) { mItems.push_back(item); }

  // Inserts numItems copies before index (index == size() appends).
  ssize_t insertAt(const TYPE& item, size_t index, size_t numItems = 1) {
    // With 3 items, index 3 appends and index 4 is refused. A numItems of 0 inserts nothing and
    // still answers index.
    if (index > mItems.size()) return BAD_INDEX;
    mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(index), numItems, item);
    return static_cast<ssize_t>(index);
  }
  ssize_t appendVector(const Vector& other) {
    // Taken before the insert, the old size is the index of the first appended item: 3 items plus
    // 2 answers 3.
    const size_t at = mItems.size();
    mItems.insert(mItems.end(), other.mItems.begin(), other.mItems.end());
    return static_cast<ssize_t>(at);
  }
  ssize_t replaceAt(const TYPE& item, size_t index) {
    // Unlike insertAt(), index == size() is refused here, because there is no item to replace.
    if (index >= mItems.size()) return BAD_INDEX;
    mItems[index] = item;
    return static_cast<ssize_t>(index);
  }
  ssize_t removeItemsAt(size_t index, size_t count = 1) {
    return removeContainerRange(mItems, index, count);
  }
  ssize_t removeAt(size_t index) { return removeItemsAt(index, 1); }
  void clear() { mItems.clear(); }

  // Sorts with a qsort-style comparison (negative, zero, positive); stable.
  status_t sort(compar_t cmp) {
    // Only a negative result places a before b. Zero counts as a tie, and ties keep their present
    // order.
    std::stable_sort(mItems.begin(), mItems.end(),
                     [cmp](const TYPE& a, const TYPE& b) { return cmp(&a, &b) < 0; });
    return NO_ERROR;
  }

  typename std::vector<TYPE>::const_iterator begin() const { return mItems.begin(); }
  typename std::vector<TYPE>::const_iterator end() const { return mItems.end(); }
  // Writes through these iterators go straight to the items, without an index check.
  typename std::vector<TYPE>::iterator begin() { return mItems.begin(); }
  typename std::vector<TYPE>::iterator end() { return mItems.end(); }

 private:
  std::vector<TYPE> mItems;
};

}  // namespace android

#endif  // UTILS_VECTOR_H
