/*
 * Keeps parameter values in heap entries that a sorted vector points to. set() finishes its
 * allocations before it alters a stored entry, then exchanges the value array. Inserting an id
 * moves only pointers, so entries handed out by get() keep their address.
 */
#include "vekparamstorage/VekParamCache.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace movra {

VekParamCache::~VekParamCache() {
  for (size_t i = 0; i < mEntries.size(); ++i) delete mEntries.valueAt(i);
}

int32_t VekParamCache::set(int32_t id, const int32_t* values, int32_t count) {
  if (values == nullptr || count < 1) return -EINVAL;
  std::unique_ptr<int32_t[]> copy(new (std::nothrow) int32_t[static_cast<size_t>(count)]);
  if (copy == nullptr) return -ENOMEM;
  std::copy(values, values + count, copy.get());
  VekParamEntry* entry = get(id);
  if (entry == nullptr) {
    std::unique_ptr<VekParamEntry> created(new (std::nothrow) VekParamEntry);
    if (created == nullptr) return -ENOMEM;
    // created still owns the entry during add(); ownership passes to the vector only with
    // release().
    mEntries.add(id, created.get());
    entry = created.release();
  }
  // A new entry has null values, for which delete[] does nothing.
  delete[] entry->values;
  entry->values = copy.release();
  entry->count = count;
  entry->modified = true;
  return 0;
}

VekParamEntry* VekParamCache::get(int32_t id) const {
  const ssize_t at = mEntries.indexOfKey(id);
  return at >= 0 ? mEntries.valueAt(static_cast<size_t>(at)) : nullptr;
}

int32_t VekParamCache::get(int32_t id, int32_t* values, int32_t* count) const {
  if (values == nullptr || count == nullptr || *count < 0) return -EINVAL;
  const VekParamEntry* entry = get(id);
  if (entry == nullptr) return -ENOENT;
  const int32_t copied = std::min(*count, entry->count);
  std::copy(entry->values, entry->values + copied, values);
  *count = copied;
  return 0;
}

}  // namespace movra
