// A clvec_buffer over test-owned memory, for the band-domain modules' tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vek/vek_cpdp_types.h"

namespace vek::test {

// channels x slots vectors of `length` complex values, each starting on a
// 32-byte boundary, or `misalign` complex values past one.
class BandBuffer {
 public:
  // The stride rounds length plus misalignment up to a multiple of four values, 32 bytes, so all
  // vectors share the first one's alignment: length 77 with misalign 1 gives 80. The four spare
  // values cover what is lost in rounding the base up.
  BandBuffer(uint32_t channels, uint32_t slots, uint32_t bands, uint32_t length, uint32_t misalign = 0)
      : stride_((length + misalign + 3) & ~3u),
        storage_(static_cast<size_t>(channels) * slots * stride_ + 4),
        slots_(static_cast<size_t>(channels) * slots),
        table_(channels) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    zyl_cplx* first = reinterpret_cast<zyl_cplx*>((base + 31) & ~uintptr_t{31}) + misalign;
    for (uint32_t c = 0; c < channels; ++c) {
      table_[c] = slots_.data() + static_cast<size_t>(c) * slots;
      for (uint32_t s = 0; s < slots; ++s) table_[c][s] = first + (static_cast<size_t>(c) * slots + s) * stride_;
    }
    // The active counts come first and the allocated capacities last, so bands may be smaller than
    // the vector length.
    buffer = clvec_buffer{channels, slots, bands, table_.data(), channels, slots, length};
  }
  // A copy would keep pointers into the storage of the object it was copied from.
  BandBuffer(const BandBuffer&) = delete;
  BandBuffer& operator=(const BandBuffer&) = delete;

  zyl_cplx* at(uint32_t c, uint32_t s) { return table_[c][s]; }
  uint32_t channels() const { return static_cast<uint32_t>(table_.size()); }
  uint32_t slots() const { return buffer.slot_capacity; }
  uint32_t length() const { return buffer.vector_length; }

  // Uniform values in [-scale, scale) in every allocated position.
  void fill_random(uint32_t seed, float scale = 1.0f) {
    // Braced initialisers are evaluated left to right, so the two draws per value have a fixed
    // order and a seed gives repeatable contents.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    for (uint32_t c = 0; c < channels(); ++c)
      for (uint32_t s = 0; s < slots(); ++s)
        for (uint32_t b = 0; b < length(); ++b) at(c, s)[b] = zyl_cplx{dist(gen), dist(gen)};
  }

  // Every allocated value, channel-major.
  std::vector<zyl_cplx> snapshot() {
    std::vector<zyl_cplx> v;
    for (uint32_t c = 0; c < channels(); ++c)
      for (uint32_t s = 0; s < slots(); ++s) v.insert(v.end(), at(c, s), at(c, s) + length());
    return v;
  }
  // A snapshot is packed without stride padding. With 2 slots of length 77, channel 1, slot 1,
  // band 5 is at 3 * 77 + 5 = 236.
  const zyl_cplx& in(const std::vector<zyl_cplx>& snap, uint32_t c, uint32_t s, uint32_t b) const {
    return snap[(static_cast<size_t>(c) * slots() + s) * length() + b];
  }

  clvec_buffer buffer;

 private:
  // Must stay declared before the storage, whose size is computed from it.
  uint32_t stride_;
  std::vector<zyl_cplx> storage_;
  std::vector<zyl_cplx*> slots_;
  std::vector<zyl_cplx**> table_;
};

// A partition record of channels rows of 20 values, each preset to value.
struct PartitionRows {
  PartitionRows(uint32_t channels, uint32_t partitions, float value)
      : rows(channels, std::vector<float>(20, value)), pointers(channels) {
    // The record refers to these row pointers, so the rows must not be resized afterwards.
    for (uint32_t c = 0; c < channels; ++c) pointers[c] = rows[c].data();
    record = {channels, partitions, pointers.data(), channels, 20};
  }
  PartitionRows(const PartitionRows&) = delete;
  PartitionRows& operator=(const PartitionRows&) = delete;
  std::vector<std::vector<float>> rows;
  std::vector<float*> pointers;
  vek_cpdp_partition_levels record;
};

// Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match, unlike a floating-point
// comparison.
inline bool same_bits(const zyl_cplx& a, const zyl_cplx& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace vek::test
