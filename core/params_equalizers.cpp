// Graphic equalizer (a user curve mapped onto the partition grid) and complex
// equalizer (a ready-made complex response per output channel and hybrid band,
// with its mean power per partition).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "carve.h"
#include "fast_math.h"
#include "params.h"
#include "setter.h"

namespace {

using vek::core::kDefaultBandCount;
using vek::core::kDefaultBands;

constexpr int32_t kGraphicLimit = 576;

constexpr uint32_t kBlockWords = 2 * VEK_CPDP_HYBRID_BANDS;  // 77 (re, im) pairs
// 4^s is formed in the exponent field of 1.0, which holds 2s up to 126.
constexpr uint32_t kMaxShift = 63;

bool same_block(const int32_t* a, const int32_t* b) {
  return std::memcmp(a, b, kBlockWords * sizeof(int32_t)) == 0;
}

// Mean power of bands [from, to) of a float block in norm_log: 10 log10(mean) / 130.
float partition_level(const float* block, uint32_t from, uint32_t to, uint32_t shift) {
  double power = 0.0;
  for (uint32_t b = from; b < to; ++b) {
    const double re = static_cast<double>(block[2 * b]), im = static_cast<double>(block[2 * b + 1]);
    power += re * re + im * im;
  }
  power *= static_cast<double>(vek::core::exp2_int(static_cast<int32_t>(2 * shift)));
  // A partition without bands has no power; a power beyond the float range
  // is held at the largest float so that the level stays finite.
  const uint32_t count = to > from ? to - from : 0;
  const float inverse = count != 0 ? static_cast<float>(1.0 / count) : 0.0f;
  const float mean = static_cast<float>(std::min(power, static_cast<double>(FLT_MAX))) * inverse;
  return vek::core::kPowerNormLogPerLog2 * vek::core::log2_fast(mean);
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_param_init(vek_cpdp_graphic_equalizer_params* r, const uint32_t* grid,
                                                       uint32_t point_count) {
  std::memset(r, 0, sizeof *r);
  r->grid = grid;
  r->point_count = point_count;
  r->dirty = 1;
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, grid, point_count, kDefaultBands, kDefaultBandCount, 20, 20000,
                                        20) == 2 ||
      r->interp.target_count == 0)
    return;
  const int32_t gains[kDefaultBandCount] = {};
  if (vek::core::interp_int(&r->interp, r->gains_q, gains, -kGraphicLimit, kGraphicLimit, false)) r->dirty = 1;
}

void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_configure(vek_cpdp_graphic_equalizer_params* r, uint32_t band_count,
                                                      const uint32_t* freqs, const int32_t* gains) {
  // No bands or a missing array is an unusable list: the curve stays.
  if (band_count == 0 || freqs == nullptr || gains == nullptr) return;
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, r->grid, r->point_count, freqs, band_count, 20, 20000, 20) ==
          2 ||
      r->interp.target_count == 0)
    return;
  if (vek::core::interp_int(&r->interp, r->gains_q, gains, -kGraphicLimit, kGraphicLimit, false)) r->dirty = 1;
}

void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_update_control(vek_cpdp_graphic_equalizer_params* r) {
  if (r->dirty == 0) return;
  const uint32_t points = std::min(r->point_count, VEK_CPDP_MAX_PARTITIONS);
  for (uint32_t p = 0; p < points; ++p) r->gains[p] = vek::core::steps_to_norm_log(r->gains_q[p]);
  r->enable = r->requested_enable;
  r->dirty = 0;
}

int32_t vek_cpdp_graphic_equalizer_enable_set(vek_cpdp_state* s, int32_t enable) {
  vek_cpdp_graphic_equalizer_params& r = s->graphic_eq;
  return vek::core::set_requested(s, r.requested_enable, enable != 0 ? 1u : 0u, &r.dirty);
}

int32_t vek_cpdp_graphic_equalizer_bands_set(vek_cpdp_state* s, uint32_t band_count, const uint32_t* freqs,
                                             const int32_t* gains) {
  vek_cpdp_graphic_equalizer_params& r = s->graphic_eq;
  return vek::core::under_core_mutex(s, [&] {
    VEK_CPDP_PVT_vek_pvt_graphic_equalizer_configure(&r, band_count, freqs, gains);
    if (r.dirty != 0) s->params_changed = 1;
  });
}

uint64_t vek_cpdp_pvt_complex_equalizer_param_query_memory(uint32_t n) { return 1485ull * n + 359; }

vek_cpdp_complex_equalizer_params* vek_cpdp_pvt_complex_equalizer_param_init(uint32_t n, void* memory) {
  // Record, the per-channel words and pointer tables, then the stored blocks,
  // the float blocks and the level arrays, each block on its own 32-byte boundary.
  using vek::core::Carver;
  Carver carver(memory);
  auto* r = carver.take<vek_cpdp_complex_equalizer_params>(1, 8);
  uint32_t* shift = carver.take<uint32_t>(2ull * n, 32);
  void** tables = carver.take<void*>(6ull * n, 8);
  int32_t* stored = carver.take<int32_t>(160ull * n, 32);  // blocks of 154 words, 640 bytes apart
  float* floats = carver.take<float>(160ull * n, 32);
  float* levels = carver.take<float>(24ull * n, 32);       // arrays of 20, 96 bytes apart
  std::memset(r, 0, sizeof *r);
  r->shift = shift;
  r->effective_shift = shift + n;
  r->block = reinterpret_cast<int32_t**>(tables);
  r->coefficients = reinterpret_cast<float**>(tables + n);
  r->stored_blocks = reinterpret_cast<int32_t**>(tables + 2 * n);
  r->float_blocks = reinterpret_cast<float**>(tables + 3 * n);
  r->levels = reinterpret_cast<float**>(tables + 4 * n);
  r->level_arrays = reinterpret_cast<float**>(tables + 5 * n);
  for (uint32_t c = 0; c < n; ++c) {
    shift[c] = 0;
    shift[n + c] = 0;
    r->block[c] = nullptr;
    r->coefficients[c] = nullptr;
    r->levels[c] = nullptr;
    r->stored_blocks[c] = stored + 160 * c;
    r->float_blocks[c] = floats + 160 * c;
    r->level_arrays[c] = levels + 24 * c;
    for (uint32_t b = 0; b < VEK_CPDP_HYBRID_BANDS; ++b) {
      r->stored_blocks[c][2 * b] = 32767;
      r->stored_blocks[c][2 * b + 1] = 0;
      r->float_blocks[c][2 * b] = 1.0f;
      r->float_blocks[c][2 * b + 1] = 0.0f;
    }
    std::memset(r->level_arrays[c], 0, VEK_CPDP_MAX_PARTITIONS * sizeof(float));
  }
  return r;
}

void vek_cpdp_pvt_complex_equalizer_update_control(vek_cpdp_complex_equalizer_params* r, uint32_t n,
                                                   uint32_t partition_count, const uint32_t* partition_ends) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  r->enable = r->requested_enable;
  const uint32_t partitions = std::min(partition_count, VEK_CPDP_MAX_PARTITIONS);
  for (uint32_t c = 0; c < n; ++c) {
    if (r->block[c] == nullptr) {
      r->coefficients[c] = nullptr;
      r->levels[c] = nullptr;
      r->effective_shift[c] = 0;
      continue;
    }
    const uint32_t shift = r->shift[c];
    r->effective_shift[c] = shift;
    float* block = r->float_blocks[c];
    for (uint32_t i = 0; i < kBlockWords; ++i) block[i] = static_cast<float>(r->block[c][i]) * 0.000030517578125f;
    r->coefficients[c] = block;
    float* level = r->level_arrays[c];
    uint32_t from = 0;
    for (uint32_t p = 0; p < partitions; ++p) {
      const uint32_t to = std::min(partition_ends[p], VEK_CPDP_HYBRID_BANDS);
      level[p] = partition_level(block, from, to, shift);
      from = to;
    }
    r->levels[c] = level;
  }
}

int32_t vek_cpdp_complex_equalizer_enable_set(vek_cpdp_state* s, int32_t enable) {
  vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
  return vek::core::set_requested(s, r.requested_enable, enable != 0 ? 1u : 0u, &r.dirty);
}

void vek_cpdp_complex_equalizer_tuning_set(vek_cpdp_state* s, const uint32_t* shifts,
                                           const int32_t* const* blocks) {
  if (shifts == nullptr || blocks == nullptr) return;
  vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
  const uint32_t n = s->info.max_output_channels;
  vek::core::under_core_mutex(s, [&] {
    bool same = true;
    for (uint32_t c = 0; c < n && same; ++c) {
      const bool given = blocks[c] != nullptr, present = r.block[c] != nullptr;
      same = std::min(shifts[c], kMaxShift) == r.shift[c] && given == present &&
             (!given || same_block(blocks[c], r.stored_blocks[c]));
    }
    if (same) return;
    for (uint32_t c = 0; c < n; ++c) {
      r.shift[c] = std::min(shifts[c], kMaxShift);
      if (blocks[c] == nullptr) {
        r.block[c] = nullptr;  // the stored copy stays as it was
        continue;
      }
      std::memcpy(r.stored_blocks[c], blocks[c], kBlockWords * sizeof(int32_t));
      r.block[c] = r.stored_blocks[c];
    }
    r.dirty = 1;
    s->params_changed = 1;
  });
}

}  // extern "C"
