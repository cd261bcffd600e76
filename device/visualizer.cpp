// Visualizer: per-partition gains and smoothed excitations in 1/16 dB, and
// their regrouping into custom bands.
//
// The audio thread stores the gains, excitations and smoothed levels of each
// block without the core mutex while the read-outs copy them on other threads,
// so every access to those words is a relaxed atomic 32-bit access: a reader
// may see two consecutive blocks side by side, never a torn word.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "align.h"
#include "vek/level_math.h"
#include "vek/visualizer.h"

namespace {

constexpr uint32_t kPartitions = 20;
constexpr int32_t kLowest = -192;  // -12 dB
constexpr int32_t kHighest = 576;  // +36 dB

template <class T>
T load(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <class T>
void store(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// A norm_log level in 1/16 dB, floor(level x 2080), limited to the range.
int32_t level_steps(float level) {
  const float steps = std::floor(level * 2080.0f);
  return static_cast<int32_t>(std::clamp(steps, static_cast<float>(kLowest), static_cast<float>(kHighest)));
}

// s + c (x - s), as c x + (s - c s) with the inner multiply-add first.
float toward(float s, float x, float c) { return std::fma(c, x, std::fma(-c, s, s)); }

}  // namespace

extern "C" {

// Smoothing coefficients per rate: {rise step, fall step, rise coefficient, fall coefficient}.
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_48K[4] = {-0.0882386f, -0.00246999f, 0.28316763f, 0.03625765f};
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_44K[4] = {-0.08551544f, -0.00268842f, 0.29347512f, 0.03940165f};
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_32K[4] = {-0.07530111f, -0.00370498f, 0.33164668f, 0.05390121f};

uint64_t VEK_CPDP_PVT_visualizer_query_memory(void) { return 503; }

visualizer_state* VEK_CPDP_PVT_visualizer_init(void* memory, uint32_t sample_rate) {
  auto* s = vek::device::align_up<visualizer_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  for (float& l : s->smoothed_level) l = -1.0f;
  std::memset(s->custom_freq, 0xFF, sizeof s->custom_freq);
  s->custom_count = 0xFFFFFFFFu;
  s->nyquist = sample_rate >> 1;
  s->coef = sample_rate == 32000   ? VEK_CPDP_PVT_P_VISUALIZER_COEF_32K
            : sample_rate == 44100 ? VEK_CPDP_PVT_P_VISUALIZER_COEF_44K
                                   : VEK_CPDP_PVT_P_VISUALIZER_COEF_48K;
  return s;
}

void VEK_CPDP_PVT_visualizer_bands_store(visualizer_state* s, uint32_t partition_count, const int32_t* gains,
                                         const float* excitation) {
  const float* c = s->coef;
  const uint32_t n = std::min(partition_count, kPartitions);
  for (uint32_t p = 0; p < n; ++p) {
    store(s->gains[p], std::clamp(gains[p], kLowest, kHighest));
    const float x = excitation[p];
    float level = load(s->smoothed_level[p]);
    level = x >= level ? std::max(c[0] + x, toward(level, x, c[2])) : std::max(c[1] + level, toward(level, x, c[3]));
    store(s->smoothed_level[p], level);
    store(s->excitations[p], level_steps(level));
  }
}

void VEK_CPDP_PVT_visualizer_excitations_update(float* const* levels, float* excitation, uint32_t partition_count,
                                                uint32_t channel_count) {
  for (uint32_t p = 0; p < std::min(partition_count, kPartitions); ++p) {
    float sum = -1.0f;  // the power sum of no channel
    for (uint32_t c = 0; c < channel_count; ++c) sum = VEK_CPDP_PVT_power_log_add(sum, levels[c][p]);
    excitation[p] = sum + excitation[p];
  }
}

void VEK_CPDP_PVT_visualizer_gains_get(const visualizer_state* s, uint32_t* out, uint32_t count) {
  const uint32_t n = std::min(count, kPartitions);
  for (uint32_t p = 0; p < n; ++p) out[p] = static_cast<uint32_t>(load(s->gains[p]));
}

void VEK_CPDP_PVT_visualizer_excitations_get(const visualizer_state* s, uint32_t* out, uint32_t count) {
  const uint32_t n = std::min(count, kPartitions);
  for (uint32_t p = 0; p < n; ++p) out[p] = static_cast<uint32_t>(load(s->excitations[p]));
}

void VEK_CPDP_PVT_visualizer_custom_bands_update(visualizer_state* s, const uint32_t* band_freq,
                                                 uint32_t band_count, uint32_t count, const uint32_t* freq) {
  band_count = std::min(band_count, kPartitions);
  count = std::min(count, kPartitions);
  if (count == s->custom_count && (count == 0 || std::equal(freq, freq + count, s->custom_freq))) return;
  s->custom_count = count;
  // A band that starts past the last partition has none of its own; it
  // reports the last partition.
  const uint32_t last = band_count > 0 ? band_count - 1 : 0;
  uint64_t lower = 0;  // 64 bits: the edges of a last frequency near 2^32 do not wrap
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t f = freq[i];
    const uint64_t next = i + 1 < count ? freq[i + 1] : s->nyquist;
    const uint64_t upper = std::min(2 * f - lower, (f + next) / 2);
    const uint32_t start = k;
    while (k < band_count && band_freq[k] < upper) ++k;
    s->custom_start[i] = start < band_count ? start : last;
    s->custom_end[i] = start < band_count ? k : last;
    s->custom_freq[i] = freq[i];
    lower = upper;
  }
}

void VEK_CPDP_PVT_visualizer_custom_bands_compute(visualizer_state* s, int32_t* out_excitations,
                                                  int32_t* out_gains) {
  const uint32_t count = std::min(s->custom_count, kPartitions);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = std::min(s->custom_start[i], kPartitions - 1);
    const int32_t n = static_cast<int32_t>(std::min(s->custom_end[i], kPartitions)) - static_cast<int32_t>(start);
    if (n < 1) {
      out_gains[i] = load(s->gains[start]);
      out_excitations[i] = load(s->excitations[start]);
      continue;
    }
    int32_t sum = 0;
    float level = -1.0f;
    for (uint32_t p = start; p < start + static_cast<uint32_t>(n); ++p) {
      sum += load(s->gains[p]);
      level = VEK_CPDP_PVT_power_log_add(level, load(s->smoothed_level[p]));
    }
    out_gains[i] = sum / n;  // truncates towards zero
    out_excitations[i] = level_steps(level);
  }
}

}  // extern "C"

static_assert(sizeof(visualizer_state) == 496, "visualizer state is 496 bytes");
