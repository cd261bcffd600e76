// Onset, rhythm and pause descriptors of energy trajectories. All sums run in
// index order in single precision; divisions by a count go through the
// reciprocal table.
#include "features/rhythm_pause.h"

#include <cmath>
#include <cstring>

#include "placement.h"
#include "vec_math.h"

using vek::classifier::align_up;

extern "C" const uint32_t sben_rap_segment_tab[9] = {0, 32, 64, 96, 128, 160, 192, 224, 256};

namespace {

constexpr uint32_t kHistory = kSbenRapHistory;
constexpr uint32_t kMaxLags = 25;
constexpr uint32_t kBlocks = 8;       // segments and peak blocks of 32 frames
constexpr uint32_t kLargestGaps = 8;
constexpr uint32_t kPeakWindow = 36;  // a block's 32 values and two on each side
constexpr uint32_t kPauseValues = 10;
constexpr float kSlope = 0.5413411f;
constexpr float kFrameShare = 0.00390625f;  // 1/256

// Smoothing buffer, peak window and gap list of the pause values, from the
// scratch's first 32-byte boundary; the onset and rhythm area of 256 frames
// (4 x 256 f32) lies over the same bytes from the first 8-byte boundary.
constexpr uint64_t kPauseAreaBytes = (kHistory + kPeakWindow) * sizeof(float) + (kHistory - 1) * sizeof(uint32_t);
constexpr uint64_t kRhythmAreaBytes = 4 * kHistory * sizeof(float);
constexpr uint64_t kRapScratchBytes =
    31 + kPauseAreaBytes > 7 + kRhythmAreaBytes ? 31 + kPauseAreaBytes : 7 + kRhythmAreaBytes;

// x[i] not below its two left neighbours and above its two right ones (the
// onset, autocorrelation and pause peaks all take this shape); the valley
// mirrors it.
inline bool is_peak(const float* x, uint32_t i) {
  return x[i] >= x[i - 1] && x[i] > x[i + 1] && x[i] >= x[i - 2] && x[i] > x[i + 2];
}
inline bool is_valley(const float* x, uint32_t i) {
  return x[i] <= x[i - 1] && x[i] < x[i + 1] && x[i] <= x[i - 2] && x[i] < x[i + 2];
}

// Mean and population deviation of eight values, into out[0] and out[1].
void mean_deviation8(const float* x, float* out) { VEK_CPDP_PVT_mi_vec_mean_std(x, kBlocks, out, out + 1); }

// The slope -k x[i - 1] + 0 x[i] + k x[i + 1], neighbours outside the
// trajectory counting as 0, rectified.
void rectified_slopes(const float* x, uint32_t n, float* d) {
  for (uint32_t i = 0; i < n; ++i) {
    const float left = i > 0 ? x[i - 1] : 0.0f;
    const float right = i + 1 < n ? x[i + 1] : 0.0f;
    const float slope = (-kSlope * left + 0.0f * x[i]) + kSlope * right;
    d[i] = slope < 0.0f ? 0.0f : slope;
  }
}

// A length above 256 is cut to it, so every table read stays inside; one
// below 1 gives 0 (no frames).
uint32_t frame_count(int32_t n) {
  return n < 1 ? 0u : (n > static_cast<int32_t>(kHistory) ? kHistory : static_cast<uint32_t>(n));
}

// The ten pause values of one history with its context (c1, c2) and the
// value that left it last.
void pause_values(const sben_rap_state* s, const float* h, const float* context, float last, float* out,
                  void* scratch) {
  float* y = align_up<float>(scratch, 32);
  float* w = y + kHistory;
  auto* gaps = reinterpret_cast<uint32_t*>(w + kPeakWindow);
  for (uint32_t i = 0; i < kPauseValues; ++i) out[i] = 0.0f;

  y[0] = 0.5f * last + 0.5f * h[0];
  for (uint32_t i = 1; i < kHistory; ++i) y[i] = 0.5f * h[i - 1] + 0.5f * h[i];
  float total = 0.0f;
  for (uint32_t i = 0; i < kHistory; ++i) total += y[i];
  const float threshold = (total * kFrameShare) * 0.6f;
  if (!(threshold > kFrameShare)) return;

  // Low frames and the gaps between consecutive ones.
  uint32_t low = 0, previous = 0;
  float low_sum = 0.0f;
  for (uint32_t i = 0; i < kHistory; ++i) {
    if (!(y[i] < threshold)) continue;
    if (low > 0) gaps[low - 1] = i - previous;
    previous = i;
    low_sum += y[i];
    ++low;
  }
  if (low == 0) return;
  out[0] = static_cast<float>(low) * kFrameShare;
  out[1] = (low_sum * VEK_CPDP_PVT_div_table[low - 1]) / threshold;

  // The eight largest gaps of at least 2 frames, the first of equal ones
  // first; each is used once.
  float largest[kLargestGaps] = {};
  for (float& gap : largest) {
    uint32_t best = 0, best_gap = 1;
    for (uint32_t j = 0; j + 1 < low; ++j) {
      if (gaps[j] > best_gap) {
        best = j;
        best_gap = gaps[j];
      }
    }
    if (best_gap < 2) break;
    gap = static_cast<float>(best_gap) * kFrameShare;
    gaps[best] = 1;
  }
  mean_deviation8(largest, out + 2);

  // Dynamic range of each segment: ln(mean of its high values / mean of its
  // low ones) / 32.
  float ranges[kBlocks] = {};
  for (uint32_t b = 0; b < kBlocks; ++b) {
    const float* segment = y + s->segments[b];
    const uint32_t length = s->segments[b + 1] - s->segments[b];
    float lo = segment[0], hi = segment[0];
    for (uint32_t i = 1; i < length; ++i) {
      lo = std::fmin(lo, segment[i]);
      hi = std::fmax(hi, segment[i]);
    }
    if (!(lo + 1e-8f < hi)) continue;
    const float high_level = 0.8f * hi + 0.2f * lo, low_level = 0.2f * hi + 0.8f * lo;
    float high_sum = 0.0f, low_level_sum = 0.0f;
    uint32_t highs = 0, lows = 0;
    for (uint32_t i = 0; i < length; ++i) {
      if (segment[i] >= high_level) {
        high_sum += segment[i] * 0.03125f;
        ++highs;
      } else if (segment[i] <= low_level) {
        low_level_sum += segment[i] * 0.0625f;
        ++lows;
      }
    }
    if (highs != 0) high_sum = high_sum * (0x1p-15f / (static_cast<float>(highs) * 0x1p-15f)) * 16.0f;
    if (lows != 0) low_level_sum = low_level_sum * (0x1p-15f / (static_cast<float>(lows) * 0x1p-15f)) * 8.0f;
    const float ratio = (low_level_sum + 5e-8f) / (high_sum + 5e-8f);
    ranges[b] = (VEK_CPDP_PVT_mi_vec_log2(0, ratio) * 0.6931472f) * -2.0f;
  }
  mean_deviation8(ranges, out + 4);

  // Energy peaks per 32-frame block that stand above the block mean; a peak
  // within 3 frames of the last counted one, also in the block before, does
  // not count. A block scores only when it also has a valley.
  float block_means[kBlocks], scores[kBlocks];
  int32_t last_peak = -6;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    const uint32_t start = 32 * b;
    w[0] = b == 0 ? context[0] : y[start - 2];
    w[1] = b == 0 ? context[1] : y[start - 1];
    std::memcpy(w + 2, y + start, 32 * sizeof(float));
    w[34] = b + 1 < kBlocks ? y[start + 32] : y[kHistory - 1];
    w[35] = b + 1 < kBlocks ? y[start + 33] : y[kHistory - 1];
    float sum = 0.0f;
    for (uint32_t k = 0; k < 32; ++k) sum += y[start + k];
    block_means[b] = sum * 0.03125f;
    const float block_level = std::fmin(block_means[b], threshold);
    uint32_t peaks = 0, valleys = 0;
    for (uint32_t k = 0; k < 32; ++k) {
      const float x = w[k + 2];
      const auto j = static_cast<int32_t>(start + k);
      if (is_peak(w, k + 2) && x > block_level) {
        if (j > last_peak + 3) {
          ++peaks;
          last_peak = j;
        }
      } else if (is_valley(w, k + 2) && x > threshold * 0.16666667f) {
        ++valleys;
      }
    }
    scores[b] = peaks > 0 && valleys > 0 ? static_cast<float>(peaks) * 0.124999985f : 0.0f;
  }
  mean_deviation8(scores, out + 6);

  // Block means relative to the largest one.
  float largest_mean = block_means[0];
  for (uint32_t b = 1; b < kBlocks; ++b) largest_mean = std::fmax(largest_mean, block_means[b]);
  const float reciprocal = 1.0f / largest_mean;
  float evenness[kBlocks];
  for (uint32_t b = 0; b < kBlocks; ++b) evenness[b] = block_means[b] * reciprocal;
  mean_deviation8(evenness, out + 8);
}

// The context of a history from the values that leave it: the smoothed
// values at the two positions before the new window start, and the last one.
void update_context(const float* h, uint32_t count, float* context, float* last) {
  if (count >= 3) {
    context[0] = 0.5f * h[count - 2] + 0.5f * h[count - 3];
    context[1] = 0.5f * h[count - 2] + 0.5f * h[count - 1];
  } else {
    // With one or two leaving values the older context value is the newer
    // one of before.
    context[0] = context[1];
    context[1] = count == 1 ? 0.5f * *last + 0.5f * h[0] : 0.5f * h[0] + 0.5f * h[1];
  }
  *last = h[count - 1];
}

}  // namespace

namespace vek::classifier {

void autocorrelation_peaks(const float* ac, uint32_t lags, float* peaks, float* valleys, float* out) {
  // Autocorrelation peaks above a tenth of lag 0, and the valleys of the
  // stretch before each; a stretch without valley gives its minimum unless
  // the earlier stretches gave more valleys than there were peaks before.
  uint32_t peak_count = 0, valley_count = 0;
  if (lags >= 5) {
    uint32_t previous = 2;
    for (uint32_t k = 2; k + 3 <= lags; ++k) {
      if (!(is_peak(ac, k) && ac[k] > 0.00625f)) continue;
      const uint32_t peaks_before = peak_count;
      peaks[peak_count++] = ac[k];
      for (uint32_t m = previous; m < k; ++m)
        if (is_valley(ac, m)) valleys[valley_count++] = ac[m];
      // An empty stretch (a first peak at lag 2) has no minimum to give.
      if (valley_count <= peaks_before && previous < k) {
        float lowest = ac[previous];
        for (uint32_t m = previous + 1; m < k; ++m) lowest = std::fmin(lowest, ac[m]);
        valleys[valley_count++] = lowest;
      }
      previous = k;
    }
  }
  VEK_CPDP_PVT_mi_vec_bubble_sort(peaks, peaks, peak_count);
  VEK_CPDP_PVT_mi_vec_bubble_sort(valleys, valleys, valley_count);

  float peak_mean = 0.0f;
  if (peak_count != 0) {
    const uint32_t used = peak_count < 2 ? peak_count : 2;
    float sum = 0.0f;
    for (uint32_t i = peak_count - used; i < peak_count; ++i) sum += peaks[i] * 0.03125f;
    peak_mean = sum * VEK_CPDP_PVT_div_table[used - 1] * 32.0f;
  }
  out[0] = peak_mean;
  out[1] = peak_mean;
  if (valley_count != 0) {
    const uint32_t used = valley_count < 2 ? valley_count : 2;
    float sum = 0.0f;
    for (uint32_t i = 0; i < used; ++i) sum += valleys[i];
    const float valley_mean = sum * VEK_CPDP_PVT_div_table[used - 1];
    if (valley_mean >= 0x1p-13f) out[1] = (peak_mean * 0x1p-13f) / valley_mean;
  }
}

}  // namespace vek::classifier

extern "C" {

void VEK_CPDP_PVT_sben_onset_calc(const float* a, const float* b, int32_t frames, float* work) {
  const uint32_t n = frame_count(frames);
  if (n == 0) return;
  float* onset = work;
  float* d1 = work + n;
  float* d2 = work + 2 * n;
  // Shift and scale by length make the normalised onset 1, 1.5 or 4 times
  // the rectified slopes over the mean level.
  const uint16_t shift = n == 256 ? 8 : (n >= 49 ? 6 : 5);
  const float scale = n == 256 ? 0x1p-13f : (n >= 49 ? 0x1p-11f : 0x1p-9f);
  rectified_slopes(a, n, d1);
  rectified_slopes(b, n, d2);
  for (uint32_t i = 0; i < n; ++i) onset[i] = d1[i] + d2[i];
  const float level = (VEK_CPDP_PVT_mi_vec_sum(a, n, shift) + VEK_CPDP_PVT_mi_vec_sum(b, n, shift)) *
                      VEK_CPDP_PVT_div_table[n - 1];
  if (!(level > 0.0f)) return;
  const float gain = 0.5f / level;
  for (uint32_t i = 0; i < n; ++i) onset[i] = (gain * onset[i]) * scale;
}

void VEK_CPDP_PVT_sben_onset_to_rhythm(float* work, int32_t frames, float* out) {
  const uint32_t n = frame_count(frames);
  if (n == 0) {
    for (uint32_t i = 0; i < 4; ++i) out[i] = 0.0f;
    return;
  }
  const float* onset = work;
  float* ac = work + n;
  float* peaks = work + 2 * n;
  float* valleys = work + 3 * n;
  const uint32_t lags = n > kMaxLags ? kMaxLags : n - 1;
  const float total = VEK_CPDP_PVT_mi_vec_sum(onset, n, 0);
  VEK_CPDP_PVT_mi_vec_auto_correlation(onset, n, lags, ac);

  // Onset peaks above the mean onset.
  uint32_t count = 0;
  float peak_sum = 0.0f;
  if (n >= 5) {
    const float weight = n <= 48 ? 0.0625f : 0.125f;
    const float mean = total * VEK_CPDP_PVT_div_table[n - 1];
    for (uint32_t j = 2; j + 3 <= n; ++j) {
      if (is_peak(onset, j) && onset[j] > mean) {
        ++count;
        peak_sum += weight * onset[j];
      }
    }
  }
  out[1] = (static_cast<float>(count) * 0x1p-15f) / (static_cast<float>(n) * 0x1p-15f);
  out[0] = 0.0f;
  if (count != 0) {
    const bool short_clip = n <= 48;
    const float x = (short_clip ? 0x1p-7f : 0x1p-9f) +
                    (peak_sum * VEK_CPDP_PVT_div_table[count - 1]) * (short_clip ? 8.0f : 2.0f);
    out[0] = 2.0f * VEK_CPDP_PVT_mi_vec_log(short_clip ? 7u : 9u, x);
  }

  vek::classifier::autocorrelation_peaks(ac, lags, peaks, valleys, out + 2);
}

void VEK_CPDP_PVT_sben_rhythm_calc(const float* a, const float* b, int32_t n, float* out, void* scratch) {
  float* work = align_up<float>(scratch, 8);
  VEK_CPDP_PVT_sben_onset_calc(a, b, n, work);
  VEK_CPDP_PVT_sben_onset_to_rhythm(work, n, out);
}

// The work area for 256 frames and the slack to its 8-byte boundary.
uint64_t VEK_CPDP_PVT_sben_rhythm_query_scratch(void) { return 7 + kRhythmAreaBytes; }

uint64_t VEK_CPDP_PVT_sben_rap_query_memory(void) { return 2095; }
uint64_t VEK_CPDP_PVT_sben_rap_query_scratch(void) { return kRapScratchBytes; }

sben_rap_state* VEK_CPDP_PVT_sben_rap_init(void* memory) {
  auto* s = align_up<sben_rap_state>(memory, 8);
  VEK_CPDP_PVT_sben_rap_reset(s);
  return s;
}

void VEK_CPDP_PVT_sben_rap_reset(sben_rap_state* s) {
  if (s == nullptr) return;
  std::memset(s, 0, sizeof *s);
  s->segments = sben_rap_segment_tab;
}

void VEK_CPDP_PVT_sben_rap_close(sben_rap_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sben_rap_process(sben_rap_state* s, const float* a, const float* b, uint32_t count, float* out,
                                   void* scratch) {
  if (count == 0 || count >= kHistory) return;
  const uint32_t kept = kHistory - count;
  std::memcpy(s->history_a + kept, a, count * sizeof(float));
  std::memcpy(s->history_b + kept, b, count * sizeof(float));
  pause_values(s, s->history_a, s->context_a, s->last_a, out + 4, scratch);
  pause_values(s, s->history_b, s->context_b, s->last_b, out + 18, scratch);
  VEK_CPDP_PVT_sben_rhythm_calc(s->history_a, s->history_b, kHistory, out + 14, scratch);
  update_context(s->history_a, count, s->context_a, &s->last_a);
  update_context(s->history_b, count, s->context_b, &s->last_b);
  std::memmove(s->history_a, s->history_a + count, kept * sizeof(float));
  std::memmove(s->history_b, s->history_b + count, kept * sizeof(float));
}

}  // extern "C"

static_assert(sizeof(sben_rap_state) + 7 <= 2095, "the pause record fits its reserved bytes");
