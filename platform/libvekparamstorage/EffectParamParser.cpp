/*
 * Checks a parameter block from end to end, then hands out its entries one at a time. validate()
 * walks a copy of the cursor once and keeps the verdict in mState, which begin() and next()
 * consult before they move the real cursor. Each next() leaves that cursor at the start of the
 * following entry.
 */
#include "vekparamstorage/EffectParamParser.h"

#include <cstring>

namespace movra {
namespace {

constexpr uint64_t kHeaderBytes = 8;            // commit device, entry count
constexpr uint64_t kEntryHeaderBytes = 12;      // device, id, value count
constexpr uint64_t kMaxValueCount = INT32_MAX;  // the caches count values in i32

uint32_t wordAt(const ParserBuffer& buffer, uint64_t offset) {
  uint32_t word;
  std::memcpy(&word, buffer.data + offset, sizeof word);
  return word;
}

}  // namespace

EffectParamParser::EffectParamParser(const void* data, uint64_t size) : mBuffer(const_cast<void*>(data), size) {}

bool EffectParamParser::validate() {
  if (mState != State::Unchecked) return mState == State::Valid;
  // Set first, so that every early return below leaves the block marked malformed.
  mState = State::Invalid;
  ParserBuffer walk = mBuffer;
  if (walk.data == nullptr || reinterpret_cast<uintptr_t>(walk.data) % alignof(int32_t) != 0) return false;
  if (!walk.skip(kHeaderBytes)) return false;
  const uint32_t entries = wordAt(walk, 4);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = walk.position;
    if (!walk.skip(kEntryHeaderBytes)) return false;
    const uint64_t valueCount = wordAt(walk, at + 8);
    if (valueCount < 1 || valueCount > kMaxValueCount) return false;
    if (!walk.skip(valueCount * sizeof(int32_t))) return false;
  }
  if (walk.remaining() != 0) return false;
  mState = State::Valid;
  mEntryCount = entries;
  commitDevice = wordAt(walk, 0);
  // begin() calls validate() again, which answers from mState, so Valid must already be set.
  return begin();
}

bool EffectParamParser::begin() {
  if (!validate()) return false;
  mBuffer.position = kHeaderBytes;
  mEntriesRead = 0;
  return true;
}

bool EffectParamParser::next() {
  if (!validate() || mEntriesRead == mEntryCount) return false;
  // validate() has checked every length, so these reservations cannot fail.
  const uint64_t at = mBuffer.position;
  mBuffer.skip(kEntryHeaderBytes);
  device = wordAt(mBuffer, at);
  id = static_cast<int32_t>(wordAt(mBuffer, at + 4));
  count = wordAt(mBuffer, at + 8);
  // Points into the caller's block, not at a copy. The first entry's values start at byte 8 + 12 =
  // 20.
  values = reinterpret_cast<const int32_t*>(mBuffer.data + mBuffer.position);
  mBuffer.skip(count * sizeof(int32_t));
  ++mEntriesRead;
  return true;
}

}  // namespace movra
