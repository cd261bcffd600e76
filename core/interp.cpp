// Band interpolation: a user band list mapped onto the partition grid as one
// weight and lower band index per grid point.
#include <algorithm>
#include <cmath>

#include "params.h"

namespace {

constexpr uint32_t kMaxBands = 20;  // entries of every array of the record

uint32_t clamp_u(uint32_t f, uint32_t lo, uint32_t hi) { return std::min(std::max(f, lo), hi); }

// Each source value clamped to low..high into the destination, written when
// forced or when it differs; 1 when anything was written.
template <class T>
uint32_t update_clip(const T* source, uint32_t count, int32_t force, T low, T high, T* destination) {
  // Returns 0 for an empty list even when forced.
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const T v = source[i] < low ? low : (source[i] > high ? high : source[i]);
    // Forcing skips the comparison, so the destination may still be unset then, and rewriting
    // equal values also reports 1.
    if (force != 0 || destination[i] != v) {
      destination[i] = v;
      written = 1;
    }
  }
  return written;
}

}  // namespace

namespace vek::core {

// Blends the two neighbouring bands with weights that add up to 0.5, hence the doubling of the
// sum. With w = 0.375 the result is 0.75 of values[k] plus 0.25 of values[k + 1].
uint32_t interp_int(const vek_interp* r, int32_t* out, const int32_t* values, int32_t lo, int32_t hi, bool fused) {
  uint32_t changed = 0;
  for (uint32_t j = 0; j < r->target_count; ++j) {
    int32_t v;
    if (r->band_count < 2) {
      // With one band there is no values[1] to read, so the value passes through clamped and
      // unscaled.
      v = std::clamp(values[0], lo, hi);
    } else {
      const uint32_t k = r->index[j];
      const float w = r->weight[j];
      const float a = static_cast<float>(std::clamp(values[k], lo, hi)) / 32768.0f;
      const float b = static_cast<float>(std::clamp(values[k + 1], lo, hi)) / 32768.0f;
      const float pa = w * a;
      // The fused form rounds once less; the floor below can turn that tiny difference into a
      // whole step, so the two forms are not interchangeable.
      const float sum = fused ? std::fma(0.5f - w, b, pa) : pa + (0.5f - w) * b;
      const float x = std::floor(2.0f * sum * 32768.0f);
      // Full scale would come out as 32768, so the top is held at 32767.
      v = x >= 32767.0f ? 32767 : static_cast<int32_t>(x);
    }
    if (out[j] != v) {
      out[j] = v;
      changed = 1;
    }
  }
  return changed;
}

}  // namespace vek::core

extern "C" {

// A usable list has at least one band, so a count of 0 makes the first one count as a change.
void VEK_CPDP_PVT_vek_interp_init(vek_interp* r) { r->band_count = 0; }

// Returns 0 when the clamped list equals the stored one, 1 when the mapping was rebuilt and 2 when
// the list is rejected. A new grid or target count alone does not trigger a rebuild.
uint32_t VEK_CPDP_PVT_vek_interp_configure(vek_interp* r, const uint32_t* grid, uint32_t target_count,
                                           const uint32_t* freqs, uint32_t band_count, uint32_t fmin,
                                           uint32_t fmax, uint32_t max_bands) {
  const uint32_t n = band_count;
  bool changed = n != r->band_count;
  // No bands (whose values a caller could not supply), no frequencies, or
  // more bands than the record holds: unusable before anything is read.
  bool unusable = n == 0 || freqs == nullptr || n > std::min(max_bands, kMaxBands);
  target_count = std::min(target_count, kMaxBands);
  if (!unusable) {
    const uint32_t f0 = clamp_u(freqs[0], fmin, fmax);
    if (n == r->band_count) changed = f0 != r->band_frequency[0];
    if (changed) r->band_frequency[0] = f0;
    for (uint32_t i = 1; i < n; ++i) {
      const uint32_t f = clamp_u(freqs[i], fmin, fmax);
      // The stored predecessor is already clamped, and it equals the new one even if nothing was
      // written. Two entries above fmax both clamp to fmax and are therefore rejected.
      if (f <= r->band_frequency[i - 1]) {
        unusable = true;
        break;
      }
      changed = changed || f != r->band_frequency[i];
      if (changed) r->band_frequency[i] = f;
    }
    if (!unusable && n == 1 && !changed) return 0;
  }
  if (unusable) {
    // The next usable list always counts as a change.
    r->band_frequency[0] = 0;
    // Count, indices and weights stay as they were, so interpolation goes on with the last
    // accepted mapping.
    r->band_frequency[1] = 0;
    return 2;
  }
  if (!changed) return 0;
  r->target_count = target_count;
  r->band_count = n;
  if (target_count == 0) return 1;
  if (n < 2) {
    for (uint32_t j = 0; j < target_count; ++j) {
      r->weight[j] = 0.5f;
      r->index[j] = 0;
    }
    return 1;
  }
  const uint32_t* bf = r->band_frequency;
  // k only moves forward across the grid points, so the grid must be ascending.
  uint32_t k = 0;
  for (uint32_t j = 0; j < target_count; ++j) {
    const uint32_t f = grid[j];
    if (f <= bf[0]) {
      r->index[j] = 0;
      r->weight[j] = 0.5f;
    } else if (f >= bf[n - 1]) {
      // Index n - 2 with weight 0 gives the last band in full while keeping k + 1 inside the list.
      r->index[j] = n - 2;
      r->weight[j] = 0.0f;
    } else {
      while (!(bf[k] <= f && f < bf[k + 1])) ++k;
      // The weight is half the relative distance to the upper band; the common scale cancels. For
      // bands at 100 and 200 and a grid point at 125, it is 18.75 / 50 = 0.375.
      const float num = 0.25f * (static_cast<float>(bf[k + 1] - f) * 0.000030517578125f);
      const float den = 0.5f * (static_cast<float>(bf[k + 1] - bf[k]) * 0.000030517578125f);
      r->index[j] = k;
      r->weight[j] = num / den;
    }
  }
  return 1;
}

uint32_t VEK_CPDP_PVT_vek_interp_int_test(const vek_interp* r, int32_t* out, const int32_t* values, int32_t lo,
                                          int32_t hi) {
  return vek::core::interp_int(r, out, values, lo, hi, true);
}

uint32_t VEK_CPDP_PVT_vek_interp_boolean_test(const vek_interp* r, uint32_t* out, const uint32_t* flags) {
  uint32_t changed = 0;
  for (uint32_t j = 0; j < r->target_count; ++j) {
    uint32_t v;
    if (r->band_count < 2) {
      v = flags[0] != 0 ? 1u : 0u;
    } else {
      const uint32_t k = r->index[j];
      const float w = r->weight[j];
      const float a = flags[k] != 0 ? 1.0f : 0.0f;
      const float b = flags[k + 1] != 0 ? 1.0f : 0.0f;
      // The flag of the nearer band wins. Halfway, w is 0.25 and a single set flag reaches exactly
      // 0.5, so the result is on.
      v = 2.0f * (w * a + (0.5f - w) * b) >= 0.5f ? 1u : 0u;
    }
    if (out[j] != v) {
      out[j] = v;
      changed = 1;
    }
  }
  return changed;
}

uint32_t VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(const uint32_t* source, uint32_t count, int32_t force,
                                                         uint32_t low, uint32_t high, uint32_t* destination) {
  return update_clip(source, count, force, low, high, destination);
}

uint32_t VEK_CPDP_PVT_vek_utilities_update_clip_signed(const int32_t* source, uint32_t count, int32_t force,
                                                       int32_t low, int32_t high, int32_t* destination) {
  return update_clip(source, count, force, low, high, destination);
}

}  // extern "C"
