// A 48 kHz stereo core on interleaved float PCM with the leveler at amount
// 10 and its compressor on (the leveler itself on or off), one block of 256
// frames through prepare and process per call.
#pragma once

#include <cstdint>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::test {

class LeveledStereoCore {
 public:
  static constexpr uint32_t kRate = 48000, kBlock = 256;

  LeveledStereoCore(bool leveler, uint32_t flavour, uint32_t variant) {
    vek_cpdp_init_info info{};
    info.sample_rate = kRate;
    info.flavour = flavour;
    info.max_output_channels = 2;
    info.processing_variant = variant;
    memory_.resize(vek_cpdp_query_memory(&info));
    scratch_.resize(vek_cpdp_query_scratch(&info));
    core_ = vek_cpdp_init(&info, memory_.data());
    if (core_ == nullptr) return;
    vek_cpdp_volume_leveler_enable_set(core_, leveler ? 1 : 0);
    vek_cpdp_volume_leveler_amount_set(core_, 10);
    vek_cpdp_volume_leveler_compressor_enable_set(core_, 1);
  }
  ~LeveledStereoCore() {
    if (core_ != nullptr) vek_cpdp_shutdown(core_);
  }
  LeveledStereoCore(const LeveledStereoCore&) = delete;
  LeveledStereoCore& operator=(const LeveledStereoCore&) = delete;

  vek_cpdp_state* get() { return core_; }
  // Frame n of channel c at [2 n + c].
  std::vector<float>& input() { return in_; }
  // The block in input() through prepare (with the custom DRC profile when
  // given) and process; the output block, interleaved the same way.
  const std::vector<float>& process(const int32_t* custom_drc = nullptr) {
    void* in_channels[2] = {in_.data(), in_.data() + 1};
    void* out_channels[2] = {out_.data(), out_.data() + 1};
    const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
    const vek_cpdp_pcm_buffer output{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
    vek_cpdp_prepare(core_, 1, &input, 0x22, nullptr, nullptr, custom_drc, nullptr);
    vek_cpdp_process(core_, &output, scratch_.data());
    return out_;
  }

 private:
  std::vector<uint8_t> memory_, scratch_;
  vek_cpdp_state* core_ = nullptr;
  std::vector<float> in_ = std::vector<float>(2 * kBlock), out_ = std::vector<float>(2 * kBlock);
};

}  // namespace vek::test
