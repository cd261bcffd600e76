// The end chain's hearing protection and peak limiters, and the resets that
// clear applies to them.
#include "output/end_chain_protection.h"

#include <algorithm>
#include <cstddef>

#include "fast_math.h"
#include "vek/hearing_protection.h"
#include "vek/qzlim.h"

namespace vek::core {

// Places three pieces one behind the other from memory on: hearing protection, main limiter,
// woofer limiter. Each step uses the piece's own query size with the arguments that the end
// chain's memory query uses, so order and arguments must match there.
void end_chain_protection_init(vek_cpdp_end_chain_state* ec, void* memory, uint32_t channels,
                               const vek_cpdp_rate_config* rate) {
  const uint32_t m = rate->samples_per_block / 4;
  const auto sample_rate = static_cast<int32_t>(rate->sample_rate);
  const auto block = static_cast<int32_t>(rate->samples_per_block);
  std::byte* at = static_cast<std::byte*>(memory);

  ec->hearing_protection = VEK_CPDP_PVT_hearing_protection_init(at, sample_rate, block);
  // The stored target 0.0 must mean the linear target of 0.0 at this chain's
  // level shift, as every later target does; the module's own default 1.0
  // would leave a target of 0 dB 12 dB higher than one brought over later.
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(ec->hearing_protection, 2, 0.0f);
  at += VEK_CPDP_PVT_hearing_protection_query_memory(sample_rate, block);

  // Sized for every built channel, because the woofer limiter takes a channel over only when one
  // is routed to it.
  ec->main_limiter = VEK_CPDP_PVT_qzlim_init(channels, m, at, nullptr);
  at += VEK_CPDP_PVT_qzlim_query_memory(channels, nullptr, nullptr, m);
  ec->woofer_limiter = VEK_CPDP_PVT_qzlim_init(1, m, at, nullptr);
  // Both limiters start with the same settings. Their block size is a quarter of the processing
  // block, the step in which end_chain_limit feeds them.
  for (qzlim_state* limiter : {ec->main_limiter, ec->woofer_limiter}) {
    VEK_CPDP_PVT_qzlim_set_enable(limiter, 1);
    VEK_CPDP_PVT_qzlim_set_block_size(limiter, m);
    VEK_CPDP_PVT_qzlim_set_sample_rate(limiter, sample_rate);
    VEK_CPDP_PVT_qzlim_set_boost(limiter, kLimiterBoost, kLimiterBoost);
    VEK_CPDP_PVT_qzlim_set_peak(limiter, kLimiterPeakScale);
  }
  ec->main_limiter_gain = 0.0f;
  ec->woofer_limiter_gain = 0.0f;
}

// Brings changed settings over and then processes stereo output in place. The enable word is
// passed on for any channel count, but the other settings wait until the output is stereo and the
// protection is on; comparing them on every call means none is lost.
void end_chain_hearing_protection(vek_cpdp_end_chain_state* ec, const vek_cpdp_hearing_protection_settings* hearing,
                                  const vek_cpdp_planar_buffer* out) {
  hearing_protection_state* hp = ec->hearing_protection;
  if (hp->enable != hearing->enable) VEK_CPDP_PVT_hearing_protection_set_enable(hp, hearing->enable);
  if (ec->current_channels != 2 || hp->enable == 0) return;

  bool changed = false;
  if (hp->window != hearing->window) {
    VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(hp, hearing->window);
    changed = true;
  }
  if (hp->attack_time != hearing->attack) {
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(hp, hearing->attack);
    changed = true;
  }
  if (hp->release_time != hearing->release) {
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(hp, hearing->release);
    changed = true;
  }
  if (hp->target != hearing->target) {
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(hp, 2, hearing->target);
    changed = true;
  }
  // One reset after all changes, however many settings differed, so the state never mixes old and
  // new settings.
  if (changed) VEK_CPDP_PVT_hearing_protection_reset_state(hp);

  const uint32_t block = ec->samples_per_block;
  for (uint32_t at = 0; at + block <= out->samples; at += block) {
    // The same pointers serve as input and output.
    float* const channels[2] = {out->channel[0] + at, out->channel[1] + at};
    VEK_CPDP_PVT_hearing_protection_process(hp, 2, channels, channels, kHearingProtectionScale);
  }
}

// Splits the channels between the two limiters and limits in place. With 6 channels and woofer
// channel 3 routed, w is 1: the main limiter gets channels 0, 1, 2, 4 and 5, the woofer limiter
// channel 3.
void end_chain_limit(vek_cpdp_end_chain_state* ec, const vek_cpdp_planar_buffer* out, uint32_t woofer_on,
                     uint32_t woofer_channel, float peak) {
  qzlim_state* main = ec->main_limiter;
  qzlim_state* woofer = ec->woofer_limiter;
  const uint32_t n = std::min(ec->current_channels, 12u);
  const uint32_t w = end_chain_woofer_routed(woofer_on, woofer_channel, n);

  // The channel index is compared too, because the count alone can hide a change: moving the
  // woofer from 3 to 5 among 6 channels still leaves 5 main channels, but the histories would
  // belong to other signals.
  if (main->channels != n - w || ec->woofer_channel != woofer_channel) {
    VEK_CPDP_PVT_qzlim_set_num_channels(main, n - w);
    VEK_CPDP_PVT_qzlim_reset_state(main);
    ec->main_limiter_gain = 0.0f;
    VEK_CPDP_PVT_qzlim_set_num_channels(woofer, w);
    VEK_CPDP_PVT_qzlim_reset_state(woofer);
    ec->woofer_channel = woofer_channel;
    ec->woofer_limiter_gain = 0.0f;
  }

  // 1.0 means no reduction, and it remains the reading when no slot is processed or no woofer is
  // routed.
  float main_min = 1.0f, woofer_min = 1.0f;
  const uint32_t m = ec->bands;
  if (m <= out->samples) {
    const float threshold = peak * kLimiterPeakScale;
    VEK_CPDP_PVT_qzlim_set_peak(main, threshold);
    if (w == 1) VEK_CPDP_PVT_qzlim_set_peak(woofer, threshold);
    // One pass per slot of m samples, so a block of 1024 with m = 256 takes four.
    for (uint32_t k = 0; k < out->samples / m; ++k) {
      float* list[12];
      float* woofer_samples = nullptr;
      uint32_t count = 0;
      for (uint32_t c = 0; c < n; ++c) {
        float* p = out->channel[c] + static_cast<size_t>(k) * m;
        if (w == 1 && c == woofer_channel)
          woofer_samples = p;
        else
          list[count++] = p;
      }
      // The list must hold main->channels pointers, which is why the counts were brought up to
      // date before the loop.
      VEK_CPDP_PVT_qzlim_process_indirect(main, list, list, list, 1, 1, main->channels);
      // Keeps the strongest reduction of the block: gains of 0.9, 0.6, 0.8 and 1.0 leave 0.6, if
      // the floor is lower. The floor keeps zero away from the logarithm below.
      main_min = std::max(std::min(main_min, main->gain), kLimiterGainFloor);
      if (woofer_samples != nullptr) {
        float* one[1] = {woofer_samples};
        VEK_CPDP_PVT_qzlim_process_indirect(woofer, one, one, one, 1, 1, 1);
        woofer_min = std::max(std::min(woofer_min, woofer->gain), kLimiterGainFloor);
      }
    }
  }
  ec->main_limiter_gain = norm_log_fast(main_min);
  ec->woofer_limiter_gain = norm_log_fast(woofer_min);
}

}  // namespace vek::core

extern "C" {

// The stored readings are reset as well; otherwise the gain getters would report the last block's
// reduction until the next one is processed.
void VEK_CPDP_PVT_qzlim_clear(vek_cpdp_end_chain_state* ec) {
  VEK_CPDP_PVT_qzlim_reset_state(ec->main_limiter);
  VEK_CPDP_PVT_qzlim_reset_state(ec->woofer_limiter);
  ec->main_limiter_gain = 0.0f;
  ec->woofer_limiter_gain = 0.0f;
}

// Uses the same reset that a changed setting triggers during processing.
void VEK_CPDP_PVT_hearing_protection_clear(vek_cpdp_end_chain_state* ec) {
  VEK_CPDP_PVT_hearing_protection_reset_state(ec->hearing_protection);
}

}  // extern "C"
