// Configurations of the core for the tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::test {

struct RateFlavour {
  uint64_t rate;
  uint32_t flavour;
};

// How GoogleTest names a parameter of this type.
inline void PrintTo(const RateFlavour& r, std::ostream* os) { *os << r.rate << " Hz flavour " << r.flavour; }

// The ten supported (rate, flavour) pairs.
inline const std::vector<RateFlavour>& supported_pairs() {
  static const std::vector<RateFlavour> pairs = {{32000, 0}, {32000, 1}, {44100, 0}, {44100, 1}, {48000, 0},
                                                 {48000, 1}, {88200, 0}, {96000, 1}, {176400, 1}, {192000, 0}};
  return pairs;
}

inline vek_cpdp_init_info make_info(uint64_t rate, uint32_t flavour, uint32_t variant = 0, uint32_t bass = 0,
                                    bool classifier = true, uint32_t channels = 12) {
  vek_cpdp_init_info info{};
  info.sample_rate = rate;
  info.flavour = flavour;
  info.mi_process_disable = classifier ? 0 : 1;
  info.mi_binaural_enable = 0;
  info.virtual_bass_process_enable = bass;
  info.max_output_channels = channels;
  info.processing_variant = variant;
  return info;
}

// Index of the first byte of block outside [start, start + size) that no
// longer holds the canary, or -1.
inline long written_outside(const std::vector<uint8_t>& block, const uint8_t* start, uint64_t size,
                            uint8_t canary) {
  for (size_t i = 0; i < block.size(); ++i) {
    const uint8_t* p = block.data() + i;
    if ((p < start || p >= start + size) && *p != canary) return static_cast<long>(i);
  }
  return -1;
}

// A core in its own block, at an odd address; shut down when it goes.
class Core {
 public:
  explicit Core(const vek_cpdp_init_info& info) : block_(vek_cpdp_query_memory(&info) + 64) {
    state_ = vek_cpdp_init(&info, block_.data() + 3);
  }
  ~Core() {
    if (state_ != nullptr) vek_cpdp_shutdown(state_);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  vek_cpdp_state* operator->() { return state_; }
  vek_cpdp_state* get() { return state_; }
  std::vector<uint8_t>& bytes() { return block_; }

 private:
  std::vector<uint8_t> block_;
  vek_cpdp_state* state_;
};

inline std::string describe(const vek_cpdp_init_info& i) {
  return "rate " + std::to_string(i.sample_rate) + " flavour " + std::to_string(i.flavour) + " variant " +
         std::to_string(i.processing_variant) + " bass " + std::to_string(i.virtual_bass_process_enable) +
         " classifier " + std::to_string(i.mi_process_disable == 0) + " channels " +
         std::to_string(i.max_output_channels);
}

}  // namespace vek::test
