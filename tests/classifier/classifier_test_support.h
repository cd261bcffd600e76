// Caller memory with canaries and the library's configurations, for the
// classifier's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "vek/milib.h"

namespace vek::test {

// size bytes at `offset` into a canary-filled block with room on both sides.
class CanaryBlock {
 public:
  static constexpr uint8_t kCanary = 0xA5;
  static constexpr size_t kSlack = 64;
  CanaryBlock(uint64_t size, uint32_t offset) : size_(size), offset_(offset), bytes_(size + 2 * kSlack, kCanary) {}
  void* data() { return bytes_.data() + kSlack + offset_; }
  // Nothing written before data() or at or past data() + size.
  bool intact() const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const bool inside = i >= kSlack + offset_ && i < kSlack + offset_ + size_;
      if (!inside && bytes_[i] != kCanary) return false;
    }
    return true;
  }

 private:
  uint64_t size_;
  uint32_t offset_;
  std::vector<uint8_t> bytes_;
};

inline zyl_milib_init_configuration default_configuration(uint32_t mode, uint64_t rate = 48000,
                                                          uint32_t binaural = 0) {
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(mode, rate, binaural, &c);
  return c;
}

// An opened library in its own memory, with scratch of the queried size.
class Library {
 public:
  explicit Library(const zyl_milib_init_configuration& c) {
    uint64_t memory = 0, scratch = 0;
    VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory, &scratch);
    memory_.resize(memory);
    scratch_.resize(scratch);
    result_ = VEK_CPDP_PVT_zyl_milib_open(&c, memory_.data(), &handle_);
  }
  zyl_milib_handle* handle() { return handle_; }
  uint32_t open_result() const { return result_; }
  void* scratch() { return scratch_.data(); }
  uint32_t process(const clvec_buffer* bands, zyl_milib_confidences* out) {
    return VEK_CPDP_PVT_zyl_milib_process(handle_, nullptr, bands, out, scratch_.data());
  }

 private:
  std::vector<uint8_t> memory_, scratch_;
  zyl_milib_handle* handle_ = nullptr;
  uint32_t result_ = 0;
};

// Weighted mean and deviation of x in double, as the clip statistics define
// them; null weights give the plain mean and population deviation.
inline void weighted_mean_deviation(const std::vector<double>& x, const float* w, double* mean, double* deviation) {
  double weight_sum = 0.0, sum = 0.0;
  for (size_t t = 0; t < x.size(); ++t) {
    const double wt = w != nullptr ? static_cast<double>(w[t]) : 1.0;
    weight_sum += wt;
    sum += wt * x[t];
  }
  *mean = sum / weight_sum;
  double squares = 0.0;
  for (size_t t = 0; t < x.size(); ++t)
    squares += (w != nullptr ? static_cast<double>(w[t]) : 1.0) * (x[t] - *mean) * (x[t] - *mean);
  *deviation = std::sqrt(squares / weight_sum);
}

}  // namespace vek::test
