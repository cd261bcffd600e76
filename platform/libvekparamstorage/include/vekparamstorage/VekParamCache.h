// VekParamCache: product parameters by id, sorted by id, each a copy of its
// values with a modified flag that the commit of changed parameters reads.
#pragma once

#include <cstdint>

#include "utils/KeyedVector.h"

namespace movra {

#pragma GCC visibility push(default)

struct VekParamEntry {
  bool modified = false;  // first member: callers set it to re-send the entry
  int32_t count = 0;
  int32_t* values = nullptr;  // count values, owned by the cache

  VekParamEntry() = default;
  VekParamEntry(const VekParamEntry&) = delete;
  VekParamEntry& operator=(const VekParamEntry&) = delete;
  ~VekParamEntry() { delete[] values; }
};

class VekParamCache {
 public:
  VekParamCache() = default;
  ~VekParamCache();
  VekParamCache(const VekParamCache&) = delete;
  VekParamCache& operator=(const VekParamCache&) = delete;

  // Stores a copy of the values and marks the entry modified, also when they
  // equal the stored ones. 0; -EINVAL for null values or a count below 1,
  // -ENOMEM when no memory is left; nothing changes on an error.
  int32_t set(int32_t id, const int32_t* values, int32_t count);
  // The id's entry, or null. It stays valid until the cache is deleted.
  VekParamEntry* get(int32_t id) const;
  // Copies min(*count, stored) values and reports that number in *count. 0;
  // -ENOENT for a missing id; -EINVAL for a null pointer or a negative *count.
  int32_t get(int32_t id, int32_t* values, int32_t* count) const;

  // The entries in id order.
  size_t size() const { return mEntries.size(); }
  int32_t keyAt(size_t index) const { return mEntries.keyAt(index); }
  VekParamEntry* valueAt(size_t index) const { return mEntries.valueAt(index); }

 private:
  android::KeyedVector<int32_t, VekParamEntry*> mEntries;
};

#pragma GCC visibility pop

}  // namespace movra
