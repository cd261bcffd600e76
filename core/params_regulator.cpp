// Regulator settings, the main and woofer curves on the partition grid, the
// woofer switches and the regulator's report record with its getters.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "fast_math.h"
#include "params.h"
#include "setter.h"

namespace {

using vek::core::steps_to_norm_log;

// Rows of main_arrays and of the stress amounts. Setters cut larger counts to this, and
// update_control trusts the stored count as its loop bound, so a count above it must not reach
// stress_count_req.
constexpr uint32_t kMaxStress = 4;
constexpr uint32_t kMaxSibilanceSets = 4;
constexpr uint32_t kSibilanceValues = 6;
// Lower bound for both the interpolated curves and the reported values; 0 is the upper bound of
// both. At sixteen steps per dB it is -130 dB.
constexpr int32_t kLevelFloor = -2080;

// The flags are copied as they are, while both levels go from integer steps to norm_log floats.
// The caller bounds points to the array size.
void convert_curves(const vek_cpdp_regulator_curves& q, vek_cpdp_regulator_curves_f* f, uint32_t points) {
  for (uint32_t p = 0; p < points; ++p) {
    f->flags[p] = q.flags[p];
    f->level1[p] = steps_to_norm_log(q.level1[p]);
    f->level2[p] = steps_to_norm_log(q.level2[p]);
  }
}

// A report word the audio thread stores while blocks run, read whole.
template <class T>
T report_word(const T& word) {
  // std::atomic_ref is formed on a non-const object, so the const is cast off although the word is
  // only loaded. Relaxed order keeps each word whole but sets no order between words, so
  // neighbours may come from different blocks.
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

// Copies count report values, each clamped to the level range.
void copy_report(int32_t* to, const int32_t* from, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = std::clamp(report_word(from[i]), kLevelFloor, 0);
}

// Both tuning setters: the curves of one regulator from a band list.
int32_t set_tuning(vek_cpdp_state* s, uint32_t band_count, const uint32_t* freqs, const int32_t* level1,
                   const int32_t* level2, const uint32_t* flags, uint32_t woofer) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::under_core_mutex(s, [&] {
    // The integer curves are rewritten in place under the mutex. The float copies keep their old
    // values until update_control runs.
    VEK_CPDP_PVT_regulator_configure(&r, band_count, freqs, level1, level2, flags, woofer);
    // The test is on the flag, not on this call's result, so a change still pending from an
    // earlier setter also raises params_changed.
    if (r.dirty != 0) s->params_changed = 1;
  });
}

}  // namespace

extern "C" {

// Part 1 clears the woofer half and any other value the main half, so a full reset takes two
// calls. The pointers set here aim into the record itself: a byte copy of it would still point at
// the original's arrays.
void VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(vek_cpdp_regulator_tuning_info* info, uint32_t part) {
  if (part != 1) {
    std::memset(info->main, 0, sizeof info->main);
    std::memset(info->main_extra, 0, sizeof info->main_extra);
    for (uint32_t k = 0; k < kMaxStress; ++k) info->main_arrays[k] = info->main[k];
    info->main_count = 1;
  } else {
    std::memset(info->woofer, 0, sizeof info->woofer);
    std::memset(info->woofer_extra, 0, sizeof info->woofer_extra);
    info->woofer_array = info->woofer;
  }
}

// The grid pointer is kept, not its contents, so the grid must outlive the record; later tuning
// calls interpolate on it again.
void VEK_CPDP_PVT_vek_pvt_regulator_params_init(vek_cpdp_regulator_params* r, const uint32_t* grid,
                                                uint32_t point_count) {
  std::memset(r, 0, sizeof *r);
  r->grid = grid;
  r->point_count = point_count;
  r->timbre_preservation = 1.0f;
  // Effective and requested values start equal, and update_control converts only where they
  // differ. The float next to each pair must therefore be set here by hand: 16 x 0.0625 = 1.0 for
  // timbre, 8 steps for the slope.
  r->timbre_preservation_eff = r->timbre_preservation_req = 16;
  r->distortion_slope = steps_to_norm_log(8);
  r->distortion_slope_eff = r->distortion_slope_req = 8;
  // Only the request is set. The effective switch is still 0 from the memset, so the regulator
  // turns on in the first update_control.
  r->regulator_enable_req = 1;
  r->stress_count_eff = r->stress_count_req = 1;
  r->sibilance_count_eff = r->sibilance_count_req = 1;
  // Two bands at the ends of the range with equal levels describe a flat curve: -192 steps (-12
  // dB) for level1 and 0 for level2.
  const uint32_t bands[2] = {20, 20000};
  const int32_t level1[2] = {-192, -192}, level2[2] = {0, 0};
  const uint32_t flags[2] = {0, 0};
  vek_cpdp_regulator_curves* curves[2] = {&r->main, &r->woofer};
  for (vek_cpdp_regulator_curves* c : curves) {
    // On result 2 this curve is skipped and keeps the zeros of the memset. Both curves share one
    // interpolator, so it is configured again for each.
    if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, grid, point_count, bands, 2, 20, 20000, 20) == 2) continue;
    vek::core::interp_int(&r->interp, c->level1, level1, kLevelFloor, 0, false);
    vek::core::interp_int(&r->interp, c->level2, level2, kLevelFloor, 0, false);
    VEK_CPDP_PVT_vek_interp_boolean_test(&r->interp, c->flags, flags);
  }
  // Makes the first update_control run; without it the float curves would stay zero.
  r->dirty = 1;
}

void VEK_CPDP_PVT_regulator_configure(vek_cpdp_regulator_params* r, uint32_t band_count, const uint32_t* freqs,
                                      const int32_t* level1, const int32_t* level2, const uint32_t* flags,
                                      uint32_t woofer) {
  // No bands or a missing array is an unusable list: nothing is read or stored.
  if (band_count == 0 || freqs == nullptr || level1 == nullptr || level2 == nullptr || flags == nullptr) return;
  // Runs before a curve is touched, so a list turned down with result 2 leaves both curves and the
  // dirty flag as they were.
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, r->grid, r->point_count, freqs, band_count, 20, 20000, 20) ==
      2)
    return;
  // Only the exact value 1 selects the woofer; everything else goes to the main curves.
  vek_cpdp_regulator_curves& c = woofer == 1 ? r->woofer : r->main;
  uint32_t changed = vek::core::interp_int(&r->interp, c.level1, level1, kLevelFloor, 0, false);
  // The results are joined with |= so that all three arrays are written. A short-circuiting ||
  // would stop at the first change and leave the others stale.
  changed |= vek::core::interp_int(&r->interp, c.level2, level2, kLevelFloor, 0, false);
  changed |= VEK_CPDP_PVT_vek_interp_boolean_test(&r->interp, c.flags, flags);
  // The flag is raised but never lowered here, so an unchanged curve cannot cancel another
  // setter's pending change.
  if (changed != 0) r->dirty = 1;
}

// Moves requested values to effective ones and derives the floats from them. One flag covers the
// whole record, so a single change brings every group below through its check.
void VEK_CPDP_PVT_vek_pvt_regulator_params_update_control(vek_cpdp_regulator_params* r,
                                                          vek_cpdp_regulator_tuning_info* info) {
  if (r->dirty == 0) return;
  // A regulator switched off forgets what it reported.
  if (r->regulator_enable_eff == 1 && r->regulator_enable_req == 0) {
    VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(info, 0);
    VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(info, 1);
  }
  r->speaker_distortion_eff = r->speaker_distortion_req;
  r->regulator_enable_eff = r->regulator_enable_req;
  r->stress_count_eff = r->stress_count_req;
  r->sibilance_count_eff = r->sibilance_count_req;
  r->sibilance_enable_eff = r->sibilance_enable_req;
  if (r->distortion_slope_eff != r->distortion_slope_req) {
    r->distortion_slope_eff = r->distortion_slope_req;
    r->distortion_slope = steps_to_norm_log(r->distortion_slope_eff);
  }
  if (r->overdrive_eff != r->overdrive_req) {
    r->overdrive_eff = r->overdrive_req;
    r->overdrive = steps_to_norm_log(r->overdrive_eff);
  }
  if (r->timbre_preservation_eff != r->timbre_preservation_req) {
    r->timbre_preservation_eff = r->timbre_preservation_req;
    // Sixteenths to a fraction: 16 gives 1.0, 4 gives 0.25.
    r->timbre_preservation = static_cast<float>(r->timbre_preservation_eff) * 0.0625f;
  }
  // Sibilance sets have no effective integer copy to compare with, so those in use are converted
  // on each dirty pass. Sets beyond the count keep their old floats.
  for (uint32_t k = 0; k < r->sibilance_count_eff; ++k)
    for (uint32_t i = 0; i < kSibilanceValues; ++i) r->sibilance[k][i] = steps_to_norm_log(r->sibilance_req[k][i]);
  // Only amounts within the count are looked at. One beyond it stays pending, its request
  // differing from its effective value, until a larger count brings it into the loop.
  for (uint32_t k = 0; k < r->stress_count_eff; ++k) {
    if (r->stress_eff[k] == r->stress_req[k]) continue;
    r->stress_eff[k] = r->stress_req[k];
    r->stress[k] = steps_to_norm_log(r->stress_eff[k]);
  }
  // The stored point count may exceed the curve arrays' limit, so the conversion is capped.
  const uint32_t points = std::min(r->point_count, VEK_CPDP_MAX_PARTITIONS);
  convert_curves(r->main, &r->main_f, points);
  convert_curves(r->woofer, &r->woofer_f, points);
  r->dirty = 0;
}

// Clamps to 0..192 steps, 0 to 12 dB, and stores only the request; the effective value and its
// float follow in update_control.
int32_t vek_cpdp_regulator_overdrive_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::set_requested(s, r.overdrive_req, std::clamp(value, 0, 192), &r.dirty);
}

int32_t vek_cpdp_regulator_timbre_preservation_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::set_requested(s, r.timbre_preservation_req, std::clamp(value, 0, 16), &r.dirty);
}

int32_t vek_cpdp_regulator_distortion_slope_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::set_requested(s, r.distortion_slope_req, std::clamp(value, 0, 16), &r.dirty);
}

int32_t vek_cpdp_regulator_stress_amount_set(vek_cpdp_state* s, uint32_t count, const int32_t* amounts) {
  vek_cpdp_regulator_params& r = s->regulator;
  // A count above four is cut, so only the first four amounts are read.
  const uint32_t n = std::min(count, kMaxStress);
  // A count of 0 passes even with a null array: it stores a count of zero and leaves the amounts
  // alone.
  if (n != 0 && amounts == nullptr) return 0;  // nothing to read: nothing stored
  // Count and amounts are stored under one lock, so another holder of the mutex cannot see the new
  // count with old amounts.
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, r.stress_count_req, n, &r.dirty);
    for (uint32_t k = 0; k < n; ++k)
      vek::core::store_requested(s, r.stress_req[k], std::clamp(amounts[k], 0, 288), &r.dirty);
  });
}

int32_t vek_cpdp_regulator_sibilance_suppress_enable_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::set_requested(s, r.sibilance_enable_req, value != 0 ? 1u : 0u, &r.dirty);
}

int32_t vek_cpdp_regulator_sibilance_suppress_amounts_set(vek_cpdp_state* s, uint32_t count,
                                                          const int32_t* const* sets) {
  vek_cpdp_regulator_params& r = s->regulator;
  const uint32_t n = std::min(count, kMaxSibilanceSets);
  if (n != 0 && sets == nullptr) return 0;
  // Every pointer is checked before the first store, so one null set rejects the whole call
  // instead of leaving it half applied. Each set must hold six values.
  for (uint32_t k = 0; k < n; ++k)
    if (sets[k] == nullptr) return 0;
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, r.sibilance_count_req, n, &r.dirty);
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t i = 0; i < kSibilanceValues; ++i)
        vek::core::store_requested(s, r.sibilance_req[k][i], std::clamp(sets[k][i], -560, 0), &r.dirty);
  });
}

int32_t vek_cpdp_regulator_speaker_distortion_enable_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  return vek::core::set_requested(s, r.speaker_distortion_req, value != 0 ? 1u : 0u, &r.dirty);
}

int32_t vek_cpdp_regulator_enable_set(vek_cpdp_state* s, int32_t value) {
  vek_cpdp_regulator_params& r = s->regulator;
  // Reduced to exactly 0 or 1, because update_control compares the effective switch with 1 to
  // notice the regulator going off.
  return vek::core::set_requested(s, r.regulator_enable_req, value != 0 ? 1u : 0u, &r.dirty);
}

int32_t vek_cpdp_regulator_tuning_set(vek_cpdp_state* s, uint32_t band_count, const uint32_t* freqs,
                                      const int32_t* level1, const int32_t* level2, const uint32_t* flags) {
  return set_tuning(s, band_count, freqs, level1, level2, flags, 0);
}

int32_t vek_cpdp_woofer_regulator_tuning_set(vek_cpdp_state* s, uint32_t band_count, const uint32_t* freqs,
                                             const int32_t* level1, const int32_t* level2, const uint32_t* flags) {
  return set_tuning(s, band_count, freqs, level1, level2, flags, 1);
}

int32_t vek_cpdp_woofer_regulator_enable(vek_cpdp_state* s, uint32_t value) {
  // Stored as given, not reduced to 0 or 1; no dirty word.
  return vek::core::set_requested(s, s->woofer_regulator_enable_req, value);
}

int32_t vek_cpdp_custom_woofer_channel_index_set(vek_cpdp_state* s, uint32_t index) {
  // Indices count from zero: with eight output channels, 0 to 7 pass and 8 is ignored.
  if (index >= s->info.max_output_channels) return 0;  // no such output channel
  return vek::core::set_requested(s, s->woofer_channel_req, index);
}

// The regulator writes its report while it processes, without the mutex; a
// call made while a process call runs may return values of two consecutive
// blocks.
int32_t vek_cpdp_regulator_tuning_info_get(vek_cpdp_state* s, uint32_t* count, uint32_t* points,
                                           int32_t* const* arrays, int32_t* extra) {
  // n bounds what is copied to the caller's arrays, while *points receives the stored count
  // without the cap.
  const uint32_t n = std::min(s->regulator.point_count, VEK_CPDP_MAX_PARTITIONS);
  if (points != nullptr) *points = s->regulator.point_count;
  const vek_cpdp_regulator_tuning_info& info = s->regulator_info;
  return vek::core::under_core_mutex(s, [&] {
    // Loaded once, so the count handed out and the number of rows copied come from the same value
    // even if the audio thread stores a new one meanwhile.
    const uint32_t main_count = report_word(info.main_count);
    const uint32_t arrays_in_use = std::min(main_count, kMaxStress);
    if (count != nullptr) *count = main_count;
    if (arrays != nullptr) {
      // With no points there is nothing to copy, and the extra row would be skipped as well.
      if (main_count != 0 && n == 0) return;
      // A null row is passed over without shifting the others: arrays[2] still gets row 2.
      for (uint32_t k = 0; k < arrays_in_use; ++k)
        if (arrays[k] != nullptr) copy_report(arrays[k], info.main[k], n);
    }
    if (extra != nullptr && n != 0) copy_report(extra, info.main_extra, n);
  });
}

int32_t vek_cpdp_woofer_regulator_tuning_info_get(vek_cpdp_state* s, uint32_t* count, uint32_t* points,
                                                  int32_t* const* arrays, int32_t* extra) {
  const uint32_t n = std::min(s->regulator.point_count, VEK_CPDP_MAX_PARTITIONS);
  if (points != nullptr) *points = s->regulator.point_count;
  const vek_cpdp_regulator_tuning_info& info = s->regulator_info;
  return vek::core::under_core_mutex(s, [&] {
    // The woofer has a single row, so the count is fixed at 1 and only arrays[0] is looked at.
    if (count != nullptr) *count = 1;
    if (arrays != nullptr) {
      if (n == 0) return;
      if (arrays[0] != nullptr) copy_report(arrays[0], info.woofer, n);
    }
    if (extra != nullptr && n != 0) copy_report(extra, info.woofer_extra, n);
  });
}

}  // extern "C"
