// Band buffers shaped as the pipeline shapes them, for the converter and gain
// curve tests: a 12-channel, 4-slot main buffer with 32-byte aligned slot
// vectors of 80 complex values, and the upper-band buffer of rates above
// 48 kHz, whose slot pointers sit 77 values into the slot arrays of M + 16.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vek/vek_cpdp_types.h"

namespace vek::test {

constexpr uint32_t kChannels = 12;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kVectorLength = 80;

// Storage of one clvec_buffer; the record points into it.
class BandStore {
 public:
  // bands in use per slot; offset: complex values between the start of each
  // slot array (32-byte aligned, length `stride`) and its slot pointer.
  BandStore(uint32_t channels, uint32_t bands, uint32_t stride, uint32_t offset)
      : stride_(stride), data_(static_cast<size_t>(kChannels) * kSlots * stride + 4) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(data_.data());
    zyl_cplx* base = data_.data() + ((32 - (at & 31)) & 31) / sizeof(zyl_cplx);
    for (uint32_t c = 0; c < kChannels; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) slots_[c][s] = base + (c * kSlots + s) * stride + offset;
      table_[c] = slots_[c];
    }
    buffer_.channels = channels;
    buffer_.slots = kSlots;
    buffer_.bands = bands;
    buffer_.channel_table = table_;
    buffer_.channel_capacity = kChannels;
    buffer_.slot_capacity = kSlots;
    buffer_.vector_length = stride - offset;
  }
  BandStore(const BandStore&) = delete;
  BandStore& operator=(const BandStore&) = delete;

  clvec_buffer* get() { return &buffer_; }
  zyl_cplx* slot(uint32_t c, uint32_t s) { return slots_[c][s]; }
  uint32_t bands() const { return buffer_.bands; }
  uint32_t room() const { return buffer_.vector_length; }  // values from a slot pointer to the array end

  // Band k of channel c, slot s: a value that names its position, so that a
  // moved channel is recognised by its values. Bands past the count in use get
  // a canary that no operation may change.
  static zyl_cplx tag(uint32_t c, uint32_t s, uint32_t k) {
    const float v = static_cast<float>((c + 1) * 1000 + s * 100 + k);
    return {v, -0.5f * v};
  }
  static constexpr zyl_cplx kCanary = {-12345.0f, 6789.0f};

  void fill_tags() {
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < room(); ++k) slots_[c][s][k] = k < bands() ? tag(c, s, k) : kCanary;
  }

  // Uniform noise of the given peak in every band in use; canary elsewhere.
  void fill_noise(float peak, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-peak, peak);
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < room(); ++k) slots_[c][s][k] = k < bands() ? zyl_cplx{dist(gen), dist(gen)} : kCanary;
  }

  void fill_zero() {
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < room(); ++k) slots_[c][s][k] = k < bands() ? zyl_cplx{0.0f, 0.0f} : kCanary;
  }

  bool canaries_intact() const {
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = bands(); k < room(); ++k)
          if (std::memcmp(&slots_[c][s][k], &kCanary, sizeof kCanary) != 0) return false;
    return true;
  }

  bool all_finite() const {
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < bands(); ++k)
          if (!std::isfinite(slots_[c][s][k].re) || !std::isfinite(slots_[c][s][k].im)) return false;
    return true;
  }

  // A copy of every band value in use, channel-major.
  std::vector<zyl_cplx> snapshot() const {
    std::vector<zyl_cplx> out;
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s) out.insert(out.end(), slots_[c][s], slots_[c][s] + bands());
    return out;
  }
  static size_t index(uint32_t c, uint32_t s, uint32_t k, uint32_t bands) {
    return (static_cast<size_t>(c) * kSlots + s) * bands + k;
  }

 private:
  uint32_t stride_;
  std::vector<zyl_cplx> data_;
  zyl_cplx* slots_[kChannels][kSlots];
  zyl_cplx** table_[kChannels];
  clvec_buffer buffer_{};
};

// Main buffer of the pipeline: 77 bands in 80-value aligned slot vectors.
inline BandStore make_main(uint32_t channels, uint32_t bands = 77) {
  return BandStore(channels, bands, kVectorLength, 0);
}
// Upper-band buffer for M filter-bank bands: M - 64 bands, 77 values into the
// hybrid buffer's slot arrays of M + 16 values (never 32-byte aligned).
inline BandStore make_upper(uint32_t channels, uint32_t m) { return BandStore(channels, m - 64, m + 16, 77); }

}  // namespace vek::test
