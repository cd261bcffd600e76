#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vekparamstorage/VekParamCache.h"
#include "vekparamstorage/VekParamStore.h"

using movra::VekParamCache;
using movra::VekParamEntry;
using movra::VekParamStore;

namespace {

constexpr int32_t code(const char* name) {
  uint32_t c = 0;
  for (int i = 0; i < 4 && name[i] != '\0'; ++i) c |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * i);
  return static_cast<int32_t>(c);
}

std::vector<int32_t> valuesOf(const VekParamEntry& entry) {
  return std::vector<int32_t>(entry.values, entry.values + entry.count);
}

TEST(VekParamCache, SetStoresACopyAndMarksTheEntryModifiedEvenForEqualValues) {
  VekParamCache cache;
  int32_t values[] = {1, 0, 1};
  ASSERT_EQ(cache.set(code("dom"), values, 3), 0);
  values[0] = 99;
  VekParamEntry* entry = cache.get(code("dom"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->modified);
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{1, 0, 1}));

  entry->modified = false;
  const int32_t same[] = {1, 0, 1};
  ASSERT_EQ(cache.set(code("dom"), same, 3), 0);
  EXPECT_TRUE(entry->modified);  // the same entry, marked again
  EXPECT_EQ(cache.get(code("dom")), entry);

  const int32_t longer[] = {4, 5, 6, 7, 8};
  ASSERT_EQ(cache.set(code("dom"), longer, 5), 0);
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{4, 5, 6, 7, 8}));
}

TEST(VekParamCache, SetRefusesNullValuesAndCountsBelowOneChangingNothing) {
  VekParamCache cache;
  const int32_t stored[] = {7, 8};
  ASSERT_EQ(cache.set(code("geon"), stored, 2), 0);
  cache.get(code("geon"))->modified = false;
  const int32_t other[] = {1};
  struct Case {
    int32_t id;
    const int32_t* values;
    int32_t count;
  };
  const Case cases[] = {{code("geon"), nullptr, 1}, {code("geon"), other, 0}, {code("geon"), other, -1},
                        {code("vol"), nullptr, 1},  {code("vol"), other, 0},   {code("vol"), other, INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(cache.set(c.id, c.values, c.count), -EINVAL);
  }
  ASSERT_EQ(cache.size(), 1u);
  const VekParamEntry* entry = cache.get(code("geon"));
  EXPECT_FALSE(entry->modified);
  EXPECT_EQ(valuesOf(*entry), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(cache.get(code("vol")), nullptr);
}

TEST(VekParamCache, GetCopiesAtMostTheCapacityAndReportsTheNumberCopied) {
  VekParamCache cache;
  const int32_t stored[] = {10, 11, 12, 13, 14};
  ASSERT_EQ(cache.set(code("ieon"), stored, 5), 0);
  for (int32_t capacity : {0, 1, 3, 5, 8}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    std::vector<int32_t> out(10, -1);
    int32_t count = capacity;
    ASSERT_EQ(cache.get(code("ieon"), out.data(), &count), 0);
    const int32_t copied = std::min(capacity, 5);
    EXPECT_EQ(count, copied);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i < copied ? 10 + i : -1) << i;
  }
}

TEST(VekParamCache, GetOfAMissingIdOrWithBadArgumentsFails) {
  VekParamCache cache;
  const int32_t stored[] = {1};
  ASSERT_EQ(cache.set(code("ngon"), stored, 1), 0);
  int32_t out[4] = {};
  int32_t count = 4;
  EXPECT_EQ(cache.get(code("qzle"), out, &count), -ENOENT);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(cache.get(code("qzle")), nullptr);
  EXPECT_EQ(cache.get(code("ngon"), nullptr, &count), -EINVAL);
  EXPECT_EQ(cache.get(code("ngon"), out, nullptr), -EINVAL);
  count = -1;
  EXPECT_EQ(cache.get(code("ngon"), out, &count), -EINVAL);
}

TEST(VekParamCache, WalksItsEntriesInIdOrderLikeAMap) {
  std::mt19937 random(108);
  VekParamCache cache;
  std::map<int32_t, std::vector<int32_t>> reference;
  std::map<int32_t, VekParamEntry*> firstEntry;
  for (int step = 0; step < 2000; ++step) {
    const auto id = static_cast<int32_t>(random() % 64) - 32;
    std::vector<int32_t> values(1 + random() % 6);
    for (int32_t& v : values) v = static_cast<int32_t>(random());
    ASSERT_EQ(cache.set(id, values.data(), static_cast<int32_t>(values.size())), 0);
    reference[id] = values;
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
  for (size_t i = 0; i < caches.size(); ++i) delete caches.valueAt(i);
}

TEST(VekParamStore, NamesTheContentProcessingParameters) {
  for (const char* name : {"dom", "deon", "ieon", "qzle", "qzme", "ngon"}) {
    EXPECT_TRUE(VekParamStore::isContentProcDisableParam(code(name))) << name;
  }
  for (const char* name : {"geon", "vol", "pstg", "ver", "do", "domx", "deo"}) {
    EXPECT_FALSE(VekParamStore::isContentProcDisableParam(code(name))) << name;
  }
  EXPECT_EQ(code("dom"), 0x6D6F64);
  EXPECT_FALSE(VekParamStore::isContentProcDisableParam(0));
}

}  // namespace
