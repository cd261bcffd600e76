// Parameter blocks and ids written from the layout in platform/README.md,
// independent of the parser they check.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace swvek_test {

// A product parameter id or service key: the first character is the lowest byte.
constexpr int32_t paramCode(const char* name) {
  uint32_t c = 0;
  for (int i = 0; i < 4 && name[i] != '\0'; ++i) c |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * i);
  return static_cast<int32_t>(c);
}

struct BlockEntry {
  uint32_t device;
  int32_t id;
  std::vector<int32_t> values;
  bool operator==(const BlockEntry&) const = default;
};

inline std::vector<uint8_t> encodeParamBlock(uint32_t commitDevice, const std::vector<BlockEntry>& entries) {
  std::vector<uint32_t> words{commitDevice, static_cast<uint32_t>(entries.size())};
  for (const BlockEntry& e : entries) {
    words.push_back(e.device);
    words.push_back(static_cast<uint32_t>(e.id));
    words.push_back(static_cast<uint32_t>(e.values.size()));
    for (int32_t v : e.values) words.push_back(static_cast<uint32_t>(v));
  }
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

}  // namespace swvek_test
