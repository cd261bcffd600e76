// PCM buffers and a core with its scratch, for the tests of prepare and
// process.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core_test_support.h"
#include "test_buffers.h"
#include "vek/vek_cpdp.h"

namespace vek::test {

using Signal = std::vector<std::vector<float>>;  // per channel

// Uniform noise on every channel (each its own seed), times level.
inline Signal noise(uint32_t channels, size_t samples, uint32_t seed, float level = 1.0f) {
  Signal x;
  for (uint32_t c = 0; c < channels; ++c) {
    x.push_back(random_floats(samples, seed + c));
    for (float& v : x.back()) v *= level;
  }
  return x;
}

// The band-domain gain of a block on the flat path with every system gain at
// 0: the band offset of -14/130 in norm_log (-14 dB) as an amplitude by the
// core's cubic for 2^x, evaluated in double precision (0.19963; the exact
// power would be 0.19953).
inline double flat_path_gain() {
  const double x = 21.5927734375 * (-14.0 / 130.0);
  const double n = std::floor(x), f = x - n;
  return (1.0 + 0.686279296875 * f + 0.25482177734375 * f * f + 0.05889892578125 * f * f * f) *
         std::ldexp(1.0, static_cast<int>(n));
}

// Element bytes of the sample type codes 1 to 8.
inline uint32_t element_size(uint32_t type) {
  static const uint32_t kBytes[9] = {0, 1, 0, 4, 2, 4, 8, 4, 8};
  return type < 9 ? kBytes[type] : 0;
}

// Interleaved PCM of one sample type with its description: element (j, c) at
// index j * channels + c, channel c's pointer at element c.
class Pcm {
 public:
  Pcm(uint32_t type, uint32_t channels, uint32_t frames)
      : bytes_(std::max(element_size(type), 1u) * static_cast<size_t>(channels) * frames + 8, 0),
        pointers_(channels) {
    const uint32_t size = element_size(type);
    for (uint32_t c = 0; c < channels; ++c) pointers_[c] = bytes_.data() + static_cast<size_t>(c) * size;
    desc_ = {channels, channels, type, pointers_.empty() ? nullptr : pointers_.data()};
  }
  template <class T>
  void set(uint32_t c, uint32_t j, T value) {
    std::memcpy(bytes_.data() + (static_cast<size_t>(j) * desc_.channels + c) * sizeof(T), &value, sizeof(T));
  }
  vek_cpdp_pcm_buffer* desc() { return &desc_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<void*> pointers_;
  vek_cpdp_pcm_buffer desc_;
};

// Float PCM from per-channel signals.
inline Pcm float_pcm(const std::vector<std::vector<float>>& x) {
  Pcm pcm(VEK_CPDP_SAMPLE_F32, static_cast<uint32_t>(x.size()), static_cast<uint32_t>(x[0].size()));
  for (uint32_t c = 0; c < x.size(); ++c)
    for (uint32_t j = 0; j < x[c].size(); ++j) pcm.set(c, j, x[c][j]);
  return pcm;
}

// Interleaved float output of channels x frames with guard words around it.
class FloatOutput {
 public:
  FloatOutput(uint32_t channels, uint32_t frames) : buffer_(static_cast<size_t>(channels) * frames) {
    for (uint32_t c = 0; c < channels; ++c) pointers_.push_back(buffer_.data() + c);
    desc_ = {channels, channels, VEK_CPDP_SAMPLE_F32, reinterpret_cast<void**>(pointers_.data())};
  }
  vek_cpdp_pcm_buffer* desc() { return &desc_; }
  float at(uint32_t c, uint32_t j) { return buffer_[static_cast<size_t>(j) * desc_.channels + c]; }
  bool intact() const { return buffer_.intact(); }
  // The bits every sample holds until something writes it.
  uint32_t pattern() const { return buffer_.pattern(); }
  // True while the buffer still holds its fill pattern everywhere.
  bool untouched() const {
    for (size_t i = 0; i < buffer_.size(); ++i) {
      uint32_t bits;
      std::memcpy(&bits, &buffer_.data()[i], 4);
      if (bits != buffer_.pattern()) return false;
    }
    return buffer_.intact();
  }

 private:
  GuardedFloats buffer_;
  std::vector<float*> pointers_;
  vek_cpdp_pcm_buffer desc_;
};

// A core with a scratch block of exactly the queried size at an odd address,
// followed by guard bytes.
class Driver {
 public:
  static constexpr uint8_t kCanary = 0x5A;
  explicit Driver(const vek_cpdp_init_info& info)
      : core_(info), scratch_size_(vek_cpdp_query_scratch(&info)), scratch_(scratch_size_ + 1 + 64, kCanary) {}
  vek_cpdp_state* get() { return core_.get(); }
  vek_cpdp_state* operator->() { return core_.get(); }
  uint32_t block_samples() { return core_->rate->samples_per_block; }
  uint32_t bands() { return block_samples() / 4; }

  uint32_t prepare(uint32_t blocks, const vek_cpdp_pcm_buffer* in, uint32_t format, const int64_t* steering = nullptr,
                   const int32_t* downmix = nullptr) {
    return vek_cpdp_prepare(core_.get(), blocks, in, format, steering, downmix, nullptr, nullptr);
  }
  vek_cpdp_process_output process(const vek_cpdp_pcm_buffer* out) {
    return vek_cpdp_process(core_.get(), out, scratch_.data() + 1);
  }
  // Nothing written past the end of the scratch block.
  bool scratch_guard_intact() const {
    for (size_t i = 1 + scratch_size_; i < scratch_.size(); ++i)
      if (scratch_[i] != kCanary) return false;
    return scratch_[0] == kCanary;
  }

 private:
  Core core_;
  uint64_t scratch_size_;
  std::vector<uint8_t> scratch_;
};

}  // namespace vek::test
