// KeyedVector<K, V>: a map kept as an array sorted by key (operator<), walked
// by index in key order. Adding a present key replaces its value; the index of
// a missing key is NAME_NOT_FOUND (negative). VALUE needs a default
// constructor (key lookups build an entry).
#ifndef UTILS_KEYED_VECTOR_H
#define UTILS_KEYED_VECTOR_H

#include <sys/types.h>

#include "utils/Errors.h"
#include "utils/SortedVector.h"

namespace android {

template <typename KEY, typename VALUE>
class KeyedVector {
 public:
  typedef KEY key_type;
  typedef VALUE value_type;

  void clear() { mItems.clear(); }
  size_t size() const { return mItems.size(); }
  bool isEmpty() const { return mItems.isEmpty(); }
  size_t capacity() const { return mItems.capacity(); }
  ssize_t setCapacity(size_t size) { return mItems.setCapacity(size); }

  ssize_t indexOfKey(const KEY& key) const { return mItems.indexOf(probe(key)); }
  const KEY& keyAt(size_t index) const { return mItems.itemAt(index).key; }
  const VALUE& valueAt(size_t index) const { return mItems.itemAt(index).value; }
  VALUE& editValueAt(size_t index) { return mItems.editItemAt(index).value; }
  // The key must be present (fatal otherwise).
  const VALUE& valueFor(const KEY& key) const { return valueAt(presentIndex(key)); }
  VALUE& editValueFor(const KEY& key) { return editValueAt(presentIndex(key)); }

  // Inserts the pair, or replaces the value of a present key; answers its index.
  ssize_t add(const KEY& key, const VALUE& value) { return mItems.add(Entry{key, value}); }
  ssize_t replaceValueFor(const KEY& key, const VALUE& value) { return add(key, value); }
  ssize_t replaceValueAt(size_t index, const VALUE& value) {
    if (index >= mItems.size()) return BAD_INDEX;
    mItems.editItemAt(index).value = value;
    return static_cast<ssize_t>(index);
  }
  // Removes the key; answers the index it had, or NAME_NOT_FOUND.
  ssize_t removeItem(const KEY& key) { return mItems.remove(probe(key)); }
  ssize_t removeItemsAt(size_t index, size_t count = 1) {
    return mItems.removeItemsAt(index, count);
  }

 private:
  // Ordered by key alone, so that an entry of a present key replaces it.
  struct Entry {
    KEY key;
    VALUE value;
    bool operator<(const Entry& other) const { return key < other.key; }
  };
  static Entry probe(const KEY& key) { return Entry{key, VALUE()}; }
  size_t presentIndex(const KEY& key) const {
    const ssize_t at = indexOfKey(key);
    return at < 0 ? mItems.size() : static_cast<size_t>(at);
  }

  SortedVector<Entry> mItems;
};

}  // namespace android

#endif  // UTILS_KEYED_VECTOR_H
