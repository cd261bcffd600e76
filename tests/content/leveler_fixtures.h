// Fixtures of the leveler's statistics, scene analysis and equalizer tests:
// canary-filled memory blocks and a sone buffer of test-owned memory.
#pragma once

#include <cstdint>
#include <vector>

#include "vek/loudness_model.h"
#include "vek/vek_cpdp_types.h"

namespace vek::test {

constexpr uint8_t kCanary = 0xA5;

inline bool aligned(const void* p, uintptr_t to) { return reinterpret_cast<uintptr_t>(p) % to == 0; }

// A block of canaries with room for `size` bytes at 32 + offset.
struct CanaryBlock {
  CanaryBlock(uint64_t bytes_, size_t offset) : bytes(bytes_ + 96, kCanary), at(32 + offset), size(bytes_) {}
  void* memory() { return bytes.data() + at; }
  // Index of the first byte outside the queried size that lost its canary, or -1.
  long written_outside() const {
    for (size_t i = 0; i < bytes.size(); ++i)
      if ((i < at || i >= at + size) && bytes[i] != kCanary) return static_cast<long>(i);
    return -1;
  }
  std::vector<uint8_t> bytes;
  size_t at;
  uint64_t size;
};

// A loudness model output of `entries` entries, every value set to one
// level and every gain to 0.
struct SoneRecord {
  explicit SoneRecord(uint32_t count, float level = -1.0f)
      : memory(VEK_CPDP_PVT_sone_buffer_query_memory(count, 20)), entries(count) {
    VEK_CPDP_PVT_sone_buffer_init(&record, count, 20, memory.data());
    set(level);
  }
  SoneRecord(const SoneRecord&) = delete;
  SoneRecord& operator=(const SoneRecord&) = delete;
  void set(float level) {
    for (uint32_t e = 0; e < entries; ++e) set(e, level, level);
  }
  void set(uint32_t e, float wide_band, float specific) {
    record.entries[e].wide_band = wide_band;
    for (uint32_t b = 0; b < 20; ++b) record.entries[e].specific[b] = specific;
  }
  std::vector<uint8_t> memory;
  uint32_t entries;
  sone_buffer record;
};

// A partition record of `channels` test-owned rows of 20 values.
struct PartitionRows {
  PartitionRows(uint32_t channels, float value) : rows(channels, std::vector<float>(20, value)), pointers(channels) {
    for (uint32_t c = 0; c < channels; ++c) pointers[c] = rows[c].data();
    record = {channels, 20, pointers.data(), channels, 20};
  }
  PartitionRows(const PartitionRows&) = delete;
  PartitionRows& operator=(const PartitionRows&) = delete;
  std::vector<std::vector<float>> rows;
  std::vector<float*> pointers;
  vek_cpdp_partition_levels record;
};

}  // namespace vek::test
