// Speaker virtualizer per-group driver: picks or interpolates the coefficient
// set for the group's virtual-angle amount and filters the group's pair.
// Sets are built lazily, at most once per grid point and angle pair.
#include <cmath>
#include <cstring>

#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// The copies and the interpolation below run over these 77 bands whatever the block passes, so a
// stored set is always complete.
constexpr uint32_t kBands = 77, kPartitions = 20;
// Index of the virtual angle's own set; index 0 is the speaker angle and 1 to 11 lie between.
constexpr int kFullSet = 12;

// Grid points 1..11 as seventeenths of the way from speaker to virtual angle.
const float kGridSeventeenths[11] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15};

struct Tables {
  const uint32_t* band_freq_hz;
  const uint32_t* partition_ends;
  uint32_t band_rate;
  const float* band_exponent;
};

// A null slot means not built since the last angle change. A built set is returned as it stands,
// without looking at t again.
sv_coefs* grid_set(sv_channel_group_state* g, int i, const Tables& t) {
  if (g->sets[i] == nullptr) {
    // Grid values are whole numbers already, so floorf only guards the conversion. Both angles go
    // in negated.
    const int32_t angles[2] = {-static_cast<int32_t>(floorf(g->angle_grid[i])), -g->speaker_angle};
    g->sets[i] = VEK_CPDP_PVT_sv_coefs_gen(kBands, kPartitions, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                           t.band_freq_hz, t.partition_ends, t.band_rate, angles, 0,
                                           t.band_exponent, g->set_memory[i]);
  }
  return g->sets[i];
}

void copy_cutoff(sv_coefs* to, const sv_coefs* from) {
  to->cutoff_band = from->cutoff_band;
  to->cutoff_partition = from->cutoff_partition;
}

}  // namespace

extern "C" void vek_speaker_virtualizer_process_channel(sv_channel_group_state* g, zyl_cplx** in, zyl_cplx** out,
                                                        uint32_t count, const uint32_t* band_freq_hz,
                                                        const uint32_t* partition_ends, uint32_t band_rate,
                                                        int32_t virtual_angle, int32_t speaker_angle,
                                                        uint32_t pass_value, const float* band_exponent,
                                                        void* pass_pointer, float amount) {
  const uint32_t table_given = band_exponent != nullptr ? 1u : 0u;
  // The exponent table is compared by presence, not by content: another non-null table at the same
  // angles keeps the sets already built.
  if (speaker_angle != g->speaker_angle || virtual_angle != g->virtual_angle || table_given != g->mode_flag) {
    const float s = static_cast<float>(speaker_angle), v = static_cast<float>(virtual_angle);
    g->angle_grid[0] = s;
    // With speaker 10 and virtual 90, entry 1 is floor(10 + 80/17) = 14 and entry 11 is floor(10 +
    // 15 * 80/17) = 80.
    for (int i = 0; i < 11; ++i) g->angle_grid[i + 1] = floorf(s + kGridSeventeenths[i] / 17.0f * (v - s));
    g->angle_grid[kFullSet] = v;
    // Dropping the pointers is enough, since grid_set builds again into the same set_memory slots.
    for (sv_coefs*& set : g->sets) set = nullptr;
    g->interpolated = nullptr;
    g->speaker_angle = speaker_angle;
    g->virtual_angle = virtual_angle;
    g->mode_flag = table_given;
  }
  const Tables t{band_freq_hz, partition_ends, band_rate, band_exponent};
  auto* state = reinterpret_cast<sv_state*>(static_cast<uintptr_t>(g->handle));
  const sv_coefs* use;
  if (amount == 1.0f) {
    use = grid_set(g, kFullSet, t);
  } else {
    if (g->interpolated == nullptr) g->interpolated = VEK_CPDP_PVT_sv_coefs_init(kBands, kPartitions, g->interpolated_memory);
    sv_coefs* w = g->interpolated;
    const float* grid = g->angle_grid;
    // The amount is squared, so 0.5 moves a quarter of the way: from 10 towards 90 that is 30.
    const float e = grid[0] + (grid[kFullSet] - grid[0]) * (amount * amount);
    // Equal speaker and virtual angles also end here, which keeps the division below away from a
    // zero-width interval.
    if (e >= grid[kFullSet]) {
      const sv_coefs* full = grid_set(g, kFullSet, t);
      std::memcpy(w->coef_xx, full->coef_xx, kBands * sizeof(zyl_cplx));
      std::memcpy(w->coef_xy, full->coef_xy, kBands * sizeof(zyl_cplx));
      copy_cutoff(w, full);
    } else {
      // Searching from the top picks the last of several equal grid points, so grid[i + 1] lies
      // above grid[i]. For 10 to 12 degrees at e = 10.5, entries 0 to 7 are 10 and entry 8 is 11,
      // so i = 7 and f = 0.5.
      int i = 11;
      while (i > 0 && grid[i] > e) --i;
      const sv_coefs* a = grid_set(g, i, t);
      const sv_coefs* b = grid_set(g, i + 1, t);
      const float f = (e - grid[i]) / (grid[i + 1] - grid[i]);
      for (uint32_t k = 0; k < kBands; ++k) {
        w->coef_xx[k] = {a->coef_xx[k].re + f * (b->coef_xx[k].re - a->coef_xx[k].re),
                         a->coef_xx[k].im + f * (b->coef_xx[k].im - a->coef_xx[k].im)};
        w->coef_xy[k] = {a->coef_xy[k].re + f * (b->coef_xy[k].re - a->coef_xy[k].re),
                         a->coef_xy[k].im + f * (b->coef_xy[k].im - a->coef_xy[k].im)};
      }
      copy_cutoff(w, a);  // both cutoff words, so the partition is never left unset
    }
    use = w;
  }
  VEK_CPDP_PVT_sv_process(state, in, out, use, partition_ends, pass_value, count, 0, pass_pointer);
}
