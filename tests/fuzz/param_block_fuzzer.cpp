// libFuzzer target of the parameter block reader and the bounded cursor.
// Input: one byte of misalignment (its two low bits), then the block. The
// block lies in an allocation of exactly its size with the bytes before it
// poisoned, so AddressSanitizer reports any read outside it.
//   - an accepted block re-encodes to its own bytes;
//   - a refused block yields no entry and no commit device;
//   - no skip of the cursor passes the size.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../platform/param_block.h"
#include "vekparamstorage/EffectParamParser.h"
#include "vekparamstorage/ParserBuffer.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkParser(const uint8_t* block, uint64_t size) {
  movra::EffectParamParser parser(block, size);
  if (!parser.validate()) {
    require(!parser.begin() && !parser.next() && parser.commitDevice == 0);
    return;
  }
  std::vector<swvek_test::BlockEntry> entries;
  while (parser.next()) {
    const auto* first = reinterpret_cast<const uint8_t*>(parser.values);
    require(parser.count >= 1 && first >= block + 20 &&
            parser.count <= (size - static_cast<uint64_t>(first - block)) / 4);
    entries.push_back({parser.device, parser.id, std::vector<int32_t>(parser.values, parser.values + parser.count)});
  }
  const std::vector<uint8_t> encoded = swvek_test::encodeParamBlock(parser.commitDevice, entries);
  require(encoded.size() == size && std::memcmp(encoded.data(), block, size) == 0);
}

// Skips by amounts taken from the block itself: each 8-byte word whole, and
// its low byte, so that both huge and small counts occur.
void checkSkips(uint8_t* block, uint64_t size) {
  movra::ParserBuffer buffer(block, size);
  for (uint64_t at = 0; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, block + at, sizeof word);
    for (uint64_t n : {word, word & 0xFF}) {
      const uint64_t before = buffer.position;
      const bool fits = n <= size - before;
      require(buffer.skip(n) == fits);
      require(buffer.position == (fits ? before + n : before) && buffer.position <= size);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize == 0) return 0;
  const size_t misalign = input[0] & 3u;
  const size_t size = inputSize - 1;
  std::unique_ptr<uint8_t[]> storage(new uint8_t[misalign + size]);
  uint8_t* block = storage.get() + misalign;
  if (size != 0) std::memcpy(block, input + 1, size);
  ASAN_POISON_MEMORY_REGION(storage.get(), misalign);
  checkParser(block, size);
  checkSkips(block, size);
  ASAN_UNPOISON_MEMORY_REGION(storage.get(), misalign);
  return 0;
}
