/*
 * Checks VekParamCache, which keeps a list of int32 values and a modified flag under each id, and
 * two static helpers of VekParamStore. Values go in through set() and come back either as a
 * pointer to the entry or as a copy into the caller's array. The tests rely on an entry keeping
 * its address across later set() calls, and on errors coming back as negative errno values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "param_block.h"
#include "vekparamstorage/VekParamCache.h"
#include "vekparamstorage/VekParamStore.h"

using movra::VekParamCache;
using movra::VekParamEntry;
using movra::VekParamStore;

namespace {

using swvek_test::paramCode;

std::vector<int32_t> valuesOf(const VekParamEntry& entry) {
  return std::vector<int32_t>(entry.values, entry.values + entry.count);
}

TEST(VekParamCache, SetStoresACopyAndMarksTheEntryModifiedEvenForEqualValues) {
  VekParamCache cache;
  int32_t values[] = {1, 0, 1};
  ASSERT_EQ(cache.set(paramCode("dom"), values, 3), 0);
  // Changing the caller's array after set() shows that the cache holds its own copy.
  values[0] = 99;
  VekParamEntry* entry = cache.get(paramCode("dom"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->modified);
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{1, 0, 1}));

  entry->modified = false;
  const int32_t same[] = {1, 0, 1};
  ASSERT_EQ(cache.set(paramCode("dom"), same, 3), 0);
  EXPECT_TRUE(entry->modified);  // the same entry, marked again
  EXPECT_EQ(cache.get(paramCode("dom")), entry);

  const int32_t longer[] = {4, 5, 6, 7, 8};
  ASSERT_EQ(cache.set(paramCode("dom"), longer, 5), 0);
  // Read through the pointer taken before the list grew from 3 to 5 values. The entry is still the
  // same one, but entry->values should be read afresh after a set().
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{4, 5, 6, 7, 8}));
}

TEST(VekParamCache, SetRefusesNullValuesAndCountsBelowOneChangingNothing) {
  VekParamCache cache;
  const int32_t stored[] = {7, 8};
  ASSERT_EQ(cache.set(paramCode("geon"), stored, 2), 0);
  // Cleared so that a refused set() which still marked the entry would show up below.
  cache.get(paramCode("geon"))->modified = false;
  const int32_t other[] = {1};
  struct Case {
    int32_t id;
    const int32_t* values;
    int32_t count;
  };
  // The "geon" cases would damage an existing entry, the "vol" cases would create a new one.
  // Neither may happen.
  const Case cases[] = {{paramCode("geon"), nullptr, 1}, {paramCode("geon"), other, 0},
                        {paramCode("geon"), other, -1},  {paramCode("vol"), nullptr, 1},
                        {paramCode("vol"), other, 0},    {paramCode("vol"), other, INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(cache.set(c.id, c.values, c.count), -EINVAL);
  }
  ASSERT_EQ(cache.size(), 1u);
  const VekParamEntry* entry = cache.get(paramCode("geon"));
  EXPECT_FALSE(entry->modified);
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(cache.get(paramCode("vol")), nullptr);
}

TEST(VekParamCache, GetCopiesAtMostTheCapacityAndReportsTheNumberCopied) {
  VekParamCache cache;
  const int32_t stored[] = {10, 11, 12, 13, 14};
  ASSERT_EQ(cache.set(paramCode("ieon"), stored, 5), 0);
  // The count is the capacity on the way in and the number copied on the way out. Capacity 3 gives
  // 10, 11, 12 and count 3; capacity 8 gives all five values and count 5. The -1 filling shows any
  // write past that, and a capacity of 0 is no error.
  for (int32_t capacity : {0, 1, 3, 5, 8}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    std::vector<int32_t> out(10, -1);
    int32_t count = capacity;
    ASSERT_EQ(cache.get(paramCode("ieon"), out.data(), &count), 0);
    const int32_t copied = std::min(capacity, 5);
    EXPECT_EQ(count, copied);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i < copied ? 10 + i : -1) << i;
  }
}

TEST(VekParamCache, GetOfAMissingIdOrWithBadArgumentsFails) {
  VekParamCache cache;
  const int32_t stored[] = {1};
  ASSERT_EQ(cache.set(paramCode("ngon"), stored, 1), 0);
  int32_t out[4] = {};
  int32_t count = 4;
  EXPECT_EQ(cache.get(paramCode("qzle"), out, &count), -ENOENT);
  // A missing id leaves the caller's count as it was, so it must not be read as a number of values
  // copied.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(cache.get(paramCode("qzle")), nullptr);
  EXPECT_EQ(cache.get(paramCode("ngon"), nullptr, &count), -EINVAL);
  EXPECT_EQ(cache.get(paramCode("ngon"), out, nullptr), -EINVAL);
  count = -1;
  EXPECT_EQ(cache.get(paramCode("ngon"), out, &count), -EINVAL);
}

TEST(VekParamCache, WalksItsEntriesInIdOrderLikeAMap) {
  std::mt19937 random(108);
  VekParamCache cache;
  std::map<int32_t, std::vector<int32_t>> reference;
  std::map<int32_t, VekParamEntry*> firstEntry;
  for (int step = 0; step < 2000; ++step) {
    // Ids run from -32 to 31, so the order has to be that of signed numbers, negative ids first.
    // With 2000 steps over 64 ids, many calls overwrite an existing entry.
    const auto id = static_cast<int32_t>(random() % 64) - 32;
    std::vector<int32_t> values(1 + random() % 6);
    for (int32_t& v : values) v = static_cast<int32_t>(random());
    ASSERT_EQ(cache.set(id, values.data(), static_cast<int32_t>(values.size())), 0);
    reference[id] = values;
    // emplace() does nothing for an id already present, so the map keeps the address seen at the
    // first set(). The check below would then catch an entry that moved when others were inserted.
    firstEntry.emplace(id, cache.get(id));
  }
  ASSERT_EQ(cache.size(), reference.size());
  size_t i = 0;
  for (const auto& [id, values] : reference) {
    EXPECT_EQ(cache.keyAt(i), id);
    EXPECT_EQ(valuesOf(*cache.valueAt(i)), values);
    EXPECT_EQ(cache.valueAt(i), firstEntry[id]);  // entries stay where they were made
    ++i;
  }
}

TEST(VekParamStore, GetDeviceParamCacheCreatesTheCacheOnce) {
  VekParamStore::DeviceCaches caches;
  VekParamCache* speaker = VekParamStore::getDeviceParamCache(caches, 2);
  ASSERT_NE(speaker, nullptr);
  VekParamCache* headphone = VekParamStore::getDeviceParamCache(caches, 8);
  EXPECT_NE(headphone, speaker);
  EXPECT_EQ(VekParamStore::getDeviceParamCache(caches, 2), speaker);
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(caches.keyAt(0), 2u);
  EXPECT_EQ(caches.valueAt(0), speaker);
  // The map holds plain pointers, and the test deletes the two caches itself.
  for (size_t i = 0; i < caches.size(); ++i) delete caches.valueAt(i);
}

TEST(VekParamStore, NamesTheContentProcessingParameters) {
  for (const char* name : {"dom", "deon", "ieon", "qzle", "qzme", "ngon"}) {
    EXPECT_TRUE(VekParamStore::isContentProcDisableParam(paramCode(name))) << name;
  }
  // Near misses are refused as well: "do" and "deo" are the starts of listed names and "domx" adds
  // a byte to one, so the whole code has to match.
  for (const char* name : {"geon", "vol", "pstg", "ver", "do", "domx", "deo"}) {
    EXPECT_FALSE(VekParamStore::isContentProcDisableParam(paramCode(name))) << name;
  }
  // The first character is the lowest byte: 'd' is 0x64, 'o' 0x6F and 'm' 0x6D.
  EXPECT_EQ(paramCode("dom"), 0x6D6F64);
  EXPECT_FALSE(VekParamStore::isContentProcDisableParam(0));
}

}  // namespace
