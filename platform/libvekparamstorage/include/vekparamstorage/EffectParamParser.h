// Reader of the product's parameter blocks (layout in platform/README.md):
//   u32 commit device (0: none), u32 entry count,
//   entry count x { u32 device, i32 id, u32 value count (>= 1), count x i32 }.
// A block is walked only after the whole of it has been checked.
#pragma once

#include <cstdint>

#include "vekparamstorage/ParserBuffer.h"

namespace movra {

#pragma GCC visibility push(default)

class EffectParamParser {
 public:
  EffectParamParser(const void* data, uint64_t size);

  // True when the block is well formed: a 4-byte-aligned start, every length
  // inside the block (computed in 64 bits), every value count at least 1 and
  // no byte left over after the last entry.
  bool validate();

  // Rewinds to before the first entry; false for a malformed block.
  bool begin();

  // Steps to the next entry and fills the fields below; false after the last
  // entry and for a malformed block, which is never walked.
  bool next();

  // The current entry, after a successful next().
  uint32_t device = 0;
  int32_t id = 0;
  uint64_t count = 0;
  const int32_t* values = nullptr;
  // The device whose changed parameters are committed after the block, 0 for
  // none; 0 for a malformed block.
  uint32_t commitDevice = 0;

 private:
  enum class State { Unchecked, Valid, Invalid };

  ParserBuffer mBuffer;
  State mState = State::Unchecked;
  uint32_t mEntryCount = 0;
  uint32_t mEntriesRead = 0;
};

#pragma GCC visibility pop

}  // namespace movra
