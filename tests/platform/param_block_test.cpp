/*
 * Checks the parser of parameter blocks and the bounds-checked buffer type beside it, with blocks
 * built by encodeParamBlock as input. A block is encoded, copied into an ExactBuffer and given to
 * a parser, and walk() turns the entries back into BlockEntry values to compare. Malformed blocks
 * are made by cutting, extending or patching a good one. The parser reads the block in place, so
 * the ExactBuffer has to outlive it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "param_block.h"
#include "vekparamstorage/EffectParamParser.h"
#include "vekparamstorage/ParserBuffer.h"

using movra::EffectParamParser;
using movra::ParserBuffer;
using swvek_test::BlockEntry;
using swvek_test::encodeParamBlock;

namespace {

// A copy of the bytes in an allocation of exactly their size (so that the
// sanitizers see any read past the end), at a chosen offset from alignment.
class ExactBuffer {
 public:
  // The spare bytes go in front, so the data still ends where the allocation ends. A misalign of 1
  // with 44 bytes allocates 45 and starts at offset 1. An empty vector may have a null data(),
  // which memcpy must not be given even for 0 bytes.
  explicit ExactBuffer(const std::vector<uint8_t>& bytes, size_t misalign = 0)
      : mStorage(new uint8_t[bytes.size() + misalign]), mData(mStorage.get() + misalign), mSize(bytes.size()) {
    if (!bytes.empty()) std::memcpy(mData, bytes.data(), bytes.size());
  }
  void* data() const { return mData; }
  uint64_t size() const { return mSize; }

 private:
  // Has to stay declared before mData, whose initializer reads it: members are initialized in
  // declaration order.
  std::unique_ptr<uint8_t[]> mStorage;
  uint8_t* mData;
  uint64_t mSize;
};

// Takes the entries from the parser's current place to the end, copying the values because
// parser.values points into the block. The parser is used up afterwards, so a second walk needs
// begin() first.
std::vector<BlockEntry> walk(EffectParamParser& parser) {
  std::vector<BlockEntry> entries;
  while (parser.next()) {
    entries.push_back({parser.device, parser.id, std::vector<int32_t>(parser.values, parser.values + parser.count)});
  }
  return entries;
}

TEST(ParserBuffer, SkipReservesOnlyTheBytesThatRemain) {
  struct Case {
    uint64_t first;  // skipped before the one under test
    uint64_t n;
    bool accepted;
  };
  constexpr uint64_t kSize = 24;
  // The huge counts catch a check written as position + n <= size. With 8 bytes skipped,
  // UINT64_MAX - 7 brings that sum to 2^64, which wraps to 0 and would pass.
  const Case cases[] = {
      {0, 0, true},
      {0, kSize, true},
      {0, kSize + 1, false},
      {8, 0, true},
      {8, kSize - 8, true},
      {8, kSize - 7, false},
      {kSize, 0, true},
      {kSize, 1, false},
      {0, uint64_t{1} << 32, false},
      {8, uint64_t{1} << 32, false},
      {0, UINT64_MAX, false},
      {8, UINT64_MAX, false},
      {8, UINT64_MAX - 7, false},
      {8, 0xFFFFFFFCu, false},  // a 32-bit "vsize + 4" would wrap this to 0
  };
  uint8_t bytes[kSize] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " then " + std::to_string(c.n));
    ParserBuffer buffer(bytes, kSize);
    ASSERT_TRUE(buffer.skip(c.first));
    EXPECT_EQ(buffer.skip(c.n), c.accepted);
    // A refused skip leaves the position where the first skip put it.
    EXPECT_EQ(buffer.position, c.accepted ? c.first + c.n : c.first);
    EXPECT_EQ(buffer.data, bytes);
    EXPECT_EQ(buffer.size, kSize);
  }
}

TEST(ParserBuffer, NullDataHasNoBytes) {
  ParserBuffer buffer(nullptr, 100);
  // The stated size of 100 is dropped for null data, so even one byte is refused while skipping 0
  // still succeeds.
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_TRUE(buffer.skip(0));
  EXPECT_FALSE(buffer.skip(1));
  EXPECT_EQ(buffer.position, 0u);
}

TEST(EffectParamParser, WalksEveryEntryOfARandomBlockInOrder) {
  std::mt19937 random(19);
  for (int round = 0; round < 200; ++round) {
    std::vector<BlockEntry> entries(random() % 6);
    for (BlockEntry& e : entries) {
      e.device = static_cast<uint32_t>(random());
      e.id = static_cast<int32_t>(random());
      // From 1 to 40 values, since a count of 0 makes a block malformed.
      e.values.resize(1 + random() % 40);
      for (int32_t& v : e.values) v = static_cast<int32_t>(random());
    }
    const uint32_t commit = round % 3 == 0 ? 0 : static_cast<uint32_t>(random());
    const std::vector<uint8_t> bytes = encodeParamBlock(commit, entries);
    const ExactBuffer block(bytes);

    EffectParamParser parser(block.data(), block.size());
    ASSERT_TRUE(parser.validate());
    EXPECT_EQ(parser.commitDevice, commit);
    EXPECT_EQ(walk(parser), entries);
    EXPECT_FALSE(parser.next());
    // The values are read in place, and begin() walks the block again.
    ASSERT_TRUE(parser.begin());
    if (!entries.empty()) {
      ASSERT_TRUE(parser.next());
      // The first values start at byte 20: 8 bytes of block header (commit device, entry count)
      // and 12 of entry header (device, id, value count).
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(parser.values), static_cast<uint8_t*>(block.data()) + 20);
      // The next() above consumed the first entry, so the walk below would miss it without this
      // restart.
      ASSERT_TRUE(parser.begin());
    }
    EXPECT_EQ(encodeParamBlock(parser.commitDevice, walk(parser)), bytes);
  }
}

// Here next() is the first call, so it has to do the validation itself and also fill in
// commitDevice.
TEST(EffectParamParser, NextValidatesABlockNotYetChecked) {
  const std::vector<BlockEntry> entries{{2, 0x6D6F64, {1, 0, 1}}, {0x40000000, 0x6E6F6567, {1}}};
  const ExactBuffer block(encodeParamBlock(2, entries));
  EffectParamParser parser(block.data(), block.size());
  EXPECT_EQ(walk(parser), entries);
  EXPECT_EQ(parser.commitDevice, 2u);
}

// Works on its own copy, so the caller's block stays good. Word 0 is the commit device, 1 the
// entry count, and 2 to 4 are the device, id and value count of the first entry. The word has to
// lie inside the block.
std::vector<uint8_t> withWord(std::vector<uint8_t> bytes, size_t wordIndex, uint32_t value) {
  std::memcpy(bytes.data() + 4 * wordIndex, &value, 4);
  return bytes;
}

TEST(EffectParamParser, RefusesMalformedBlocksAndNeverWalksThem) {
  const std::vector<uint8_t> good = encodeParamBlock(2, {{2, 7, {1, 2}}, {8, 9, {3}}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t misalign;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> missingValue = good;
  // The block shrinks from 44 to 40 bytes while its last entry still announces one value.
  missingValue.resize(good.size() - 4);
  const Case cases[] = {
      {"empty", {}, 0},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 7), 0},
      {"missing entry", withWord(good, 1, 3), 0},
      {"missing value", missingValue, 0},
      {"short entry header", std::vector<uint8_t>(good.begin(), good.begin() + 16), 0},
      // 0x40000001 x 4 wraps to 4 in 32 bits, which the block would hold.
      {"count x 4 past 2^32", withWord(encodeParamBlock(0, {{2, 7, {1}}}), 4, 0x40000001u), 0},
      {"count 0", withWord(encodeParamBlock(2, {{2, 7, {1}}}), 4, 0), 0},
      {"count past INT32_MAX", withWord(encodeParamBlock(2, {{2, 7, {1}}}), 4, 0x80000000u), 0},
      {"entry count 2^32 - 1", withWord(good, 1, 0xFFFFFFFFu), 0},
      {"trailing byte", trailing, 0},
      {"odd start", good, 1},
      {"start at 2 mod 4", good, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactBuffer block(c.bytes, c.misalign);
    EffectParamParser parser(block.data(), block.size());
    // Calling next() before validate() checks that the unvalidated path refuses too. The calls
    // after it check that neither a retry nor begin() revives a refused block.
    EXPECT_FALSE(parser.next());
    EXPECT_FALSE(parser.validate());
    EXPECT_FALSE(parser.begin());
    EXPECT_FALSE(parser.next());
    // The blocks made from good start with device 2, so a 0 here shows that a refused header is
    // not published.
    EXPECT_EQ(parser.commitDevice, 0u);
    EXPECT_EQ(parser.values, nullptr);
  }
}

TEST(EffectParamParser, NullDataIsMalformed) {
  EffectParamParser parser(nullptr, 64);
  EXPECT_FALSE(parser.validate());
  EXPECT_FALSE(parser.next());
}

// A false from next() can mean the end as well as a bad block. This 8-byte block is valid and
// still delivers its commit device.
TEST(EffectParamParser, ABlockWithoutEntriesOnlyCommits) {
  const ExactBuffer block(encodeParamBlock(0x40000000, {}));
  EffectParamParser parser(block.data(), block.size());
  ASSERT_TRUE(parser.validate());
  EXPECT_FALSE(parser.next());
  EXPECT_EQ(parser.commitDevice, 0x40000000u);
}

}  // namespace
