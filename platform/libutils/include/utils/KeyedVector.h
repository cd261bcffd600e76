// KeyedVector<K, V>: a map kept as an array sorted by key (operator<), walked
// by index in key order. Adding a present key replaces its value; the index of
// a missing key is NAME_NOT_FOUND (negative).
#ifndef UTILS_KEYED_VECTOR_H
#define UTILS_KEYED_VECTOR_H

#include <sys/types.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "utils/ContainerChecks.h"
#include "utils/Errors.h"

namespace android {

template <typename KEY, typename VALUE>
class KeyedVector {
 public:
  typedef KEY key_type;
  typedef VALUE value_type;

  void clear() { mItems.clear(); }
  size_t size() const { return mItems.size(); }
  bool isEmpty() const { return mItems.empty(); }
  size_t capacity() const { return mItems.capacity(); }
  ssize_t setCapacity(size_t size) {
    if (size >= mItems.size()) mItems.reserve(size);
    return static_cast<ssize_t>(mItems.capacity());
  }

  ssize_t indexOfKey(const KEY& key) const {
    const size_t at = orderOf(key);
    if (at == mItems.size() || key < mItems[at].first) return NAME_NOT_FOUND;
    return static_cast<ssize_t>(at);
  }
  const KEY& keyAt(size_t index) const {
    checkContainerIndex("KeyedVector::keyAt", index, mItems.size());
    return mItems[index].first;
  }
  const VALUE& valueAt(size_t index) const {
    checkContainerIndex("KeyedVector::valueAt", index, mItems.size());
    return mItems[index].second;
  }
  VALUE& editValueAt(size_t index) {
    checkContainerIndex("KeyedVector::editValueAt", index, mItems.size());
    return mItems[index].second;
  }
  // The key must be present (fatal otherwise).
  const VALUE& valueFor(const KEY& key) const { return valueAt(presentIndex(key)); }
  VALUE& editValueFor(const KEY& key) { return editValueAt(presentIndex(key)); }

  // Inserts the pair, or replaces the value of a present key; answers its index.
  ssize_t add(const KEY& key, const VALUE& value) {
    const size_t at = orderOf(key);
    if (at < mItems.size() && !(key < mItems[at].first)) {
      mItems[at].second = value;
    } else {
      mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(at), std::make_pair(key, value));
    }
    return static_cast<ssize_t>(at);
  }
  ssize_t replaceValueFor(const KEY& key, const VALUE& value) { return add(key, value); }
  ssize_t replaceValueAt(size_t index, const VALUE& value) {
    if (index >= mItems.size()) return BAD_INDEX;
    mItems[index].second = value;
    return static_cast<ssize_t>(index);
  }
  // Removes the key; answers the index it had, or NAME_NOT_FOUND.
  ssize_t removeItem(const KEY& key) {
    const ssize_t at = indexOfKey(key);
    if (at >= 0) mItems.erase(mItems.begin() + at);
    return at;
  }
  ssize_t removeItemsAt(size_t index, size_t count = 1) {
    return removeContainerRange(mItems, index, count);
  }

 private:
  size_t orderOf(const KEY& key) const {
    const auto at = std::lower_bound(
        mItems.begin(), mItems.end(), key,
        [](const std::pair<KEY, VALUE>& item, const KEY& k) { return item.first < k; });
    return static_cast<size_t>(at - mItems.begin());
  }
  size_t presentIndex(const KEY& key) const {
    const ssize_t at = indexOfKey(key);
    return at < 0 ? mItems.size() : static_cast<size_t>(at);
  }

  std::vector<std::pair<KEY, VALUE>> mItems;
};

}  // namespace android

#endif  // UTILS_KEYED_VECTOR_H
