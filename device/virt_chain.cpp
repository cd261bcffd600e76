// Post-virtualizer chain: the last band-domain stage of full processing. Per
// block it measures the rendered channels on the partition grid, levels the
// front pair in the steered leveler mode, adds the equalizer curves and the
// per-channel gains, compresses the bass partitions, runs the main and the
// woofer regulators, applies the resulting partition gains and hands the
// block to its own end chain.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/band_gains.h"
#include "vek/level_math.h"
#include "vek/mi_vek.h"
#include "vek/vek_cpdp_band.h"
#include "vek/vek_cpdp_records.h"
#include "vek/virt_chain.h"
#include "vek/visualizer.h"
#include "vek/volume_and_ieq.h"

namespace {

constexpr uint32_t kMaxChannels = 12;
constexpr uint32_t kPartitions = 20;
constexpr uint32_t kBassPartitions = 8;
// The 3 extra bytes let init round the array up to a 4-byte boundary.
constexpr uint32_t kKeptGainsBytes = kPartitions * sizeof(float) + 3;
// Levels are dB divided by 130, so this is about -26 dB.
constexpr float kLimit = -0.20015846f;          // the loudest level a boost may reach
constexpr float kLevelerLevelCap = 0.33846155f;  // 44 dB
constexpr float kCompressorReference = 0.15400462f;

// The pieces process carves from its scratch; the end chain reuses the whole
// scratch once they are done with.
struct ChainScratch {
  float* snapshot;       // 12 rows of 20: the detectors' levels
  float* leveler_rows;   // 4 rows of 20: the leveler's two-channel levels and gains
  void* leveler_scratch;
  uintptr_t end;
};

// Works on plain addresses and touches no memory, so query_scratch can call it with base 0 to
// learn the size. Each piece starts on a 32-byte boundary: from 0, the snapshot takes 960 bytes,
// the leveler rows start at 960 and the leveler scratch at 1280.
ChainScratch carve_scratch(uintptr_t base) {
  ChainScratch c{};
  uintptr_t at = base;
  const auto take = [&at](uintptr_t bytes) {
    at = (at + 31) & ~uintptr_t{31};
    const uintptr_t p = at;
    at += bytes;
    return p;
  };
  c.snapshot = reinterpret_cast<float*>(take(kMaxChannels * kPartitions * sizeof(float)));
  c.leveler_rows = reinterpret_cast<float*>(take(4 * kPartitions * sizeof(float)));
  c.leveler_scratch = reinterpret_cast<void*>(take(VEK_VOLUME_AND_IEQ_SCRATCH_BYTES));
  c.end = at;
  return c;
}

// Valid once init has stored the offset.
float* kept_gains(virt_chain_state* c) {
  return reinterpret_cast<float*>(reinterpret_cast<std::byte*>(c) + c->kept_gains_offset);
}

// levels = max(levels + add, -1) and gains += add over the first partitions
// of every row.
void add_curve(vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains, uint32_t c, const float* add) {
  for (uint32_t p = 0; p < levels->partitions; ++p) {
    // The level stops at the -130 dB floor but the gain does not: a level of -0.95 with a curve of
    // -0.1 becomes -1, while the full -0.1 is added to the gain.
    levels->rows[c][p] = std::max(levels->rows[c][p] + add[p], -1.0f);
    gains->rows[c][p] += add[p];
  }
}

void scale_slots(zyl_cplx* const* slots, uint32_t count, uint32_t bands, float g) {
  for (uint32_t s = 0; s < count; ++s)
    for (uint32_t k = 0; k < bands; ++k) slots[s][k] = {slots[s][k].re * g, slots[s][k].im * g};
}

// Channel c's bands times its complex equalizer coefficients times 2^shift.
void complex_equalize(const clvec_buffer& b, uint32_t c, const float* coefficients, int32_t shift) {
  // The clamp keeps the factor finite and above zero for any shift; a shift of 1 doubles and -1
  // halves.
  const float scale = std::ldexp(1.0f, std::clamp(shift, -60, 60));
  for (uint32_t s = 0; s < b.slots; ++s) {
    zyl_cplx* v = b.channel_table[c][s];
    // Bands past the hybrid range keep their values.
    for (uint32_t k = 0; k < std::min(b.bands, VEK_CPDP_HYBRID_BANDS); ++k) {
      const float re = coefficients[2 * k] * scale, im = coefficients[2 * k + 1] * scale;
      // Both parts are computed from the old value before the assignment, so the new real part
      // does not leak into the imaginary one.
      v[k] = {v[k].re * re - v[k].im * im, v[k].re * im + v[k].im * re};
    }
  }
}

}  // namespace

extern "C" {

// Must match the layout init builds: the chain's own bytes, then the end chain, then the kept
// gains with their alignment slack.
uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(const vek_cpdp_rate_config* rate, uint32_t channels) {
  return VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate, channels) + VEK_VIRT_CHAIN_OWN_BYTES + kKeptGainsBytes;
}

uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_scratch(const vek_cpdp_rate_config* rate, uint32_t,
                                                        uint32_t flag) {
  const uint64_t spb = rate->samples_per_block;
  // At 512 samples this is 2048 + 31 = 2079; at 256 with the flag clear it is 1055, so the 1435
  // minimum holds.
  const uint64_t floor = std::max<uint64_t>(1435, spb < 456 && flag != 0 ? 1854 : ((4 * spb) & ~uint64_t{15}) + 31);
  // The 31 covers a scratch pointer that is not 32-byte aligned, since carving from base 0 needs
  // no first rounding.
  const uint64_t own = carve_scratch(0).end + 31;
  // The largest need is enough, not the sum, because the end chain takes over the same scratch
  // after the chain's pieces are finished.
  return std::max({floor, own, VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(rate)});
}

// Lays out the record, two regulators, the bass compressor, the end chain and the kept gains in
// one caller-owned block. The record holds pointers into that block, so the block must stay where
// it is.
virt_chain_state* VEK_CPDP_PVT_vek_cpdp_virt_chain_init(void* memory, uint32_t channels,
                                                       const vek_cpdp_rate_config* rate) {
  auto* base = static_cast<std::byte*>(memory);
  // The record at the first 8-byte boundary; it ends before the first regulator.
  auto* c = vek::device::align_up<virt_chain_state>(memory, 8);
  std::memset(c, 0, sizeof *c);
  // Rounds down, so each offset already includes the alignment slack: offset 62 with 8-byte
  // alignment lands 55 to 62 bytes past base, never earlier.
  const auto down = [base](uint64_t offset, uintptr_t align) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(base) + offset) & ~(align - 1));
  };
  const arle_tuning* tuning = rate->regulator;
  c->regulator = VEK_CPDP_PVT_arle_init(tuning, tuning->band_frequencies, down(62, 8));
  c->woofer_regulator = VEK_CPDP_PVT_arle_init(tuning, tuning->band_frequencies, down(1701, 8));
  // An alignment of 1 masks nothing, so this passes base + 3333 exactly.
  c->bass_drc = VEK_CPDP_PVT_bass_mbdrc_init(down(3364 - 31, 1));
  std::byte* end_chain = base + VEK_VIRT_CHAIN_OWN_BYTES;
  c->end_chain = VEK_CPDP_PVT_vek_cpdp_end_chain_init(end_chain, channels, rate);
  auto* kept =
      vek::device::align_up<float>(end_chain + VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate, channels), 4);
  // Must be stored before the clear below, which finds the kept gains through it.
  c->kept_gains_offset = static_cast<uint32_t>(reinterpret_cast<std::byte*>(kept) - reinterpret_cast<std::byte*>(c));
  // The stages start cleared, as the core's clear leaves them.
  VEK_CPDP_PVT_vek_cpdp_virt_chain_clear(c);
  return c;
}

// Resets both regulators, the bass compressor and the kept gains. The remembered switches and the
// end chain are left as they are.
void VEK_CPDP_PVT_vek_cpdp_virt_chain_clear(virt_chain_state* c) {
  VEK_CPDP_PVT_arle_clear_state(c->regulator);
  VEK_CPDP_PVT_arle_clear_state(c->woofer_regulator);
  std::memset(c->bass_drc, 0, sizeof *c->bass_drc);
  std::fill(kept_gains(c), kept_gains(c) + kPartitions, 0.0f);
}

void VEK_CPDP_PVT_vek_cpdp_virt_chain_close(virt_chain_state* c) { VEK_CPDP_PVT_vek_cpdp_end_chain_close(c->end_chain); }

// Samples are edited in place through the block's channel tables, while levels[0] and levels[1]
// carry the measured levels and the gains gathered so far. Each stage adds to both, so a later
// stage sees the signal as if earlier gains were already applied; the samples themselves receive
// the gains near the end. The settings record is read and written even when the leveler is off.
void VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
    virt_chain_state* chain, const vek_cpdp_virt_chain_params* params, const vek_cpdp_rate_config* rate,
    vek_cpdp_end_chain_input* block, vek_cpdp_partition_levels* levels, vek_cpdp_planar_buffer* out,
    float* visualizer_levels, int32_t* visualizer_gains, float boost, float curve_shift, float ceiling, float gain,
    float extra_gain, float leveler_target, float peak, uint32_t regulator_enable, uint32_t speaker_distortion_enable,
    uint32_t legacy, int32_t* main_extra, int32_t* const* main_arrays, int32_t* woofer_extra, int32_t* woofer_array,
    uint32_t leveler_steered, uint32_t transition, const vek_cpdp_sysgains_params* system_gains, void* leveler_memory,
    vek_cpdp_leveler_settings* settings, vek_cpdp_volume_and_ieq_state** leveler, const ieq_preset* preset,
    mi_vek_steering_weights* steering, const uint32_t* steering_switches, float* leveler_gain,
    const float* dialogue_output, uint32_t complex_eq_enable, const uint32_t* complex_eq_shift,
    float* const* complex_eq_coefficients, const vek_cpdp_bass_mbdrc_params* bass_drc,
    float* const* complex_eq_levels, void* scratch, uint32_t leveler_steering,
    const vek_cpdp_hearing_protection_settings* hearing, float* scale) {
  clvec_buffer& main = block->main;
  const uint32_t partitions = std::min(rate->partition_count, kPartitions);
  const ChainScratch pieces = carve_scratch(reinterpret_cast<uintptr_t>(scratch));

  // 2. The channels not marked silent, compacted in order. A woofer channel
  // that is skipped has no woofer path: its compacted index would name
  // another channel.
  zyl_cplx** table[kMaxChannels];
  // original maps a compacted index back to the block's channel number, which the per-channel
  // parameter arrays use.
  uint32_t original[kMaxChannels], map[kMaxChannels];
  // kMaxChannels means no woofer: taken never exceeds it, so the later test against taken fails.
  uint32_t taken = 0, woofer_index = kMaxChannels;
  const uint32_t woofer_channel = params->woofer_channel;
  for (uint32_t c = 0; c < std::min(main.channels, kMaxChannels); ++c) {
    // With 6 channels, mask 2 and woofer channel 3, the table holds channels 0, 2, 3, 4, 5 and
    // woofer_index becomes 2.
    if ((block->silent_mask >> c & 1u) != 0) continue;
    if (c == woofer_channel) woofer_index = taken;
    table[taken] = main.channel_table[c];
    original[taken] = c;
    map[taken] = taken;
    ++taken;
  }
  for (uint32_t k = taken; k < kMaxChannels; ++k) map[k] = kMaxChannels;
  // This depends on the compaction, so the switch comparison has to follow it; a woofer channel
  // turning silent counts as switching off.
  const uint32_t woofer_on = params->woofer_regulator_enable != 0 && woofer_index < taken ? 1u : 0u;

  // 1. Switch changes: a regulator switched off starts afresh, a new
  // speaker-distortion mode resets the compressors and distortion stages.
  const uint32_t main_on = regulator_enable != 0 ? 1u : 0u;
  const uint32_t distortion_mode = speaker_distortion_enable != 0 ? 1u : 0u;
  if (main_on != chain->switches[0] && main_on == 0) VEK_CPDP_PVT_arle_clear_state(chain->regulator);
  if (woofer_on != chain->switches[1] && woofer_on == 0) VEK_CPDP_PVT_arle_clear_state(chain->woofer_regulator);
  // Both regulators get the mode, even one that is off, so they agree when switched on later.
  if (distortion_mode != chain->switches[2]) {
    VEK_CPDP_PVT_arle_set_mode(chain->regulator, distortion_mode);
    VEK_CPDP_PVT_arle_set_mode(chain->woofer_regulator, distortion_mode);
  }
  // Init zeroes these, so a distortion mode enabled on the first block counts as a change and is
  // passed on.
  chain->switches[0] = main_on;
  chain->switches[1] = woofer_on;
  chain->switches[2] = distortion_mode;

  // A copy of the descriptor only: the slots still point to the block's samples, so work on
  // compact changes main.
  clvec_buffer compact = main;
  compact.channels = taken;
  compact.channel_table = table;

  // 3. Per-channel complex equalizer.
  const bool equalized = complex_eq_enable != 0 && complex_eq_coefficients != nullptr;
  if (equalized)
    for (uint32_t k = 0; k < taken; ++k)
      if (const float* coefficients = complex_eq_coefficients[original[k]]; coefficients != nullptr)
        complex_equalize(compact, k, coefficients,
                         complex_eq_shift != nullptr ? static_cast<int32_t>(complex_eq_shift[original[k]]) : 0);

  // 4. Partition levels, measured on the content path's scale.
  vek_cpdp_partition_levels& L = levels[0];
  vek_cpdp_partition_levels& G = levels[1];
  L.channels = G.channels = taken;
  L.partitions = G.partitions = partitions;
  const float pregain = system_gains->pregain[VEK_EFF];
  // The sum of the two gains is floored at -1 before the ceiling is added. The same offset is
  // added to the levels once the leveler has run.
  const float offset = std::max(pregain + extra_gain, -1.0f) + ceiling;
  VEK_CPDP_PVT_q2le_process(&compact, 0, rate->partition_ends, map, &L, &G, offset, rate->level_reference);

  // 5. Leveler on the front pair's power sum.
  float inputs[5];
  // A local copy, because the leveler replaces one entry and params is const.
  std::memcpy(inputs, params->values, sizeof inputs);
  float* kept = kept_gains(chain);
  if (leveler_steered != 0) {
    // The count is of channels that are not silent, so one falling silent or waking also rebuilds
    // the leveler. The two flags below make it treat the curve as new and start afresh.
    if (taken != settings->channel_config) {
      *leveler = VEK_CPDP_PVT_volume_and_ieq_init(rate->leveler, 0, rate->partition_count, leveler_memory);
      settings->channel_config = taken;
      settings->qz.ieq_curve_changed = 1;
      settings->reset_request = 1;
    }
    float* rows[4];
    for (uint32_t r = 0; r < 4; ++r) rows[r] = pieces.leveler_rows + r * kPartitions;
    // Rows 0 and 1 are the levels, rows 2 and 3 the gains.
    vek_cpdp_partition_levels pair[2] = {{2, rate->partition_count, rows, 2, kPartitions},
                                         {2, rate->partition_count, rows + 2, 2, kPartitions}};
    for (uint32_t p = 0; p < kPartitions; ++p) {
      // Partitions beyond the count, or a block with no channels, are presented at the floor.
      float x = -1.0f;
      if (p < partitions && taken > 0)
        x = taken > 1 ? VEK_CPDP_PVT_power_log_add(L.rows[0][p], L.rows[1][p]) : L.rows[0][p];
      if (dialogue_output != nullptr && p < partitions) x -= dialogue_output[p];
      rows[0][p] = x;
      // The pair's whole power is in row 0, so the second channel stays at the floor to avoid
      // counting it twice.
      rows[1][p] = -1.0f;
      rows[2][p] = rows[3][p] = 0.0f;
    }
    // Takes the leveler's report when the caller wants none.
    int32_t report[kPartitions] = {};
    float level = gain, attenuation = extra_gain, noise_scale = 1.0f;
    vek_cpdp_volume_and_ieq_process(system_gains, settings, *leveler, rate->leveler, preset, steering->w,
                                    steering_switches, leveler_gain, pair,
                                    visualizer_gains != nullptr ? visualizer_gains : report, &level, &attenuation,
                                    pieces.leveler_scratch, leveler_steering, scale != nullptr ? scale : &noise_scale,
                                    rate->leveler_constant_a, rate->leveler_constant_b,
                                    pregain + system_gains->postgain[VEK_EFF], leveler_target);
    settings->mode_last_run = 2;
    const float* g = rows[2];
    for (uint32_t p = 0; p < partitions; ++p) {
      // The leveler's gain goes to the first two compacted channels. It replaces their entries in
      // G, while the level is added to.
      for (uint32_t c = 0; c < std::min(taken, 2u); ++c) {
        L.rows[c][p] += g[p];
        G.rows[c][p] = g[p];
      }
      // Remembered for a transition block that runs without the leveler.
      kept[p] = g[p];
    }
    // With a level of 0.4 and a ceiling of 0, the capped level gives 0.33846 - 0.15400 = 0.18446.
    inputs[ARLE_COMPRESSOR_OFFSET] = std::min(level, kLevelerLevelCap) - (ceiling + kCompressorReference);
  }
  // Every block back on one scale, leveler or not.
  for (uint32_t c = 0; c < taken; ++c)
    for (uint32_t p = 0; p < partitions; ++p) L.rows[c][p] += offset;

  // 5b. Without the leveler the kept gains hold over a transition.
  if (leveler_steered == 0 && transition != 0)
    for (uint32_t c = 0; c < taken; ++c)
      for (uint32_t p = 0; p < partitions; ++p) {
        // Unlike the leveler step, this reaches every compacted channel, not just the first two.
        L.rows[c][p] += kept[p];
        G.rows[c][p] = kept[p];
      }
  // Read once and cleared, so the request lasts for one block and is used up even when no
  // regulator runs.
  const uint32_t instant = settings->silence_reached;
  settings->silence_reached = 0;

  // 5c. The detectors' snapshot, without the complex equalizer's curves.
  vek_cpdp_partition_levels detectors{taken, partitions, nullptr, kMaxChannels, kPartitions};
  float* detector_rows[kMaxChannels];
  if (distortion_mode != 0) {
    for (uint32_t c = 0; c < taken; ++c) {
      float* row = pieces.snapshot + c * kPartitions;
      // Taken after the leveler gain but before the curves and channel gains, so the detectors do
      // not see those boosts.
      std::copy(L.rows[c], L.rows[c] + kPartitions, row);
      const float* curve = equalized && complex_eq_levels != nullptr ? complex_eq_levels[original[c]] : nullptr;
      if (curve != nullptr)
        for (uint32_t p = 0; p < partitions; ++p) row[p] -= curve[p];
      detector_rows[c] = row;
    }
    detectors.rows = detector_rows;
  }

  // 6. The two gain curves, when any band stage runs.
  float* const* channel_gains = params->audio_optimizer_gains;
  const float* curves[2] = {params->graphic_eq_gains, params->bass_enhancer_gains};
  const bool bass_compression = bass_drc != nullptr && bass_drc->enable != 0;
  // If none of these is active, one gain for the whole block is enough and the partition work is
  // skipped. The complex equalizer does not count, as it has already changed the samples.
  const bool band_stage = leveler_steered != 0 || transition != 0 || main_on != 0 || bass_compression ||
                          channel_gains != nullptr || curves[0] != nullptr || curves[1] != nullptr;
  if (band_stage) {
    // 2080 is 16 * 130 and 1040 is 8 * 130, so the second curve is reported at half the size of
    // the first: a gain of 0.01 adds 20 or 10. The report is per partition, outside the channel
    // loop.
    const float report_scale[2] = {2080.0f, 1040.0f};
    for (uint32_t i = 0; i < 2; ++i) {
      if (curves[i] == nullptr) continue;
      for (uint32_t c = 0; c < taken; ++c) add_curve(&L, &G, c, curves[i]);
      if (visualizer_gains != nullptr)
        for (uint32_t p = 0; p < partitions; ++p)
          visualizer_gains[p] += static_cast<int32_t>(std::floor(curves[i][p] * report_scale[i]));
    }
  }

  // 7. Visualizer excitations.
  if (visualizer_levels != nullptr)
    VEK_CPDP_PVT_visualizer_excitations_update(L.rows, visualizer_levels, partitions, taken);

  // The gain left for the end chain to apply. The band path sets it to zero because its gains,
  // boost included, are already in the samples.
  float broadband;
  if (!band_stage) {
    // 8. Fast path: the boost, held so that the loudest level stays at the limit.
    float s = boost;
    if (s > 0.0f) {
      float loudest = -1.0f;
      for (uint32_t c = 0; c < taken; ++c)
        for (uint32_t p = 0; p < partitions; ++p) loudest = std::max(loudest, L.rows[c][p]);
      // With a loudest level of -0.25, a boost of 0.1 is cut to 0.04984; with -0.1 the result is
      // -0.10016, so a loud block is turned down. A boost of zero or less skips this limit.
      s = std::min(s, kLimit - loudest);
    }
    broadband = s + curve_shift;
  } else {
    // 9. Per-channel gain arrays.
    if (channel_gains != nullptr)
      for (uint32_t c = 0; c < taken; ++c)
        if (channel_gains[original[c]] != nullptr) add_curve(&L, &G, c, channel_gains[original[c]]);

    // 10. Bass multiband DRC.
    if (bass_compression) {
      const vek_cpdp_bass_mbdrc_band_params* bands[kBassPartitions];
      for (uint32_t b = 0; b < kBassPartitions; ++b) bands[b] = &bass_drc->bands[b];
      // Runs before the regulators so that they judge the compressed bass.
      VEK_CPDP_PVT_bass_mbdrc_process(&L, &G, bands, chain->bass_drc, ceiling + extra_gain);
    }

    // 11. Regulators: the woofer on its own records, the main one on the rest.
    if (main_on != 0) {
      float* main_levels[kMaxChannels];
      float* main_gains[kMaxChannels];
      uint32_t count = 0;
      for (uint32_t c = 0; c < taken; ++c) {
        // The woofer is left out here because it has its own regulator with its own history.
        if (woofer_on != 0 && c == woofer_index) continue;
        main_levels[count] = L.rows[c];
        main_gains[count++] = G.rows[c];
      }
      vek_cpdp_partition_levels ml{count, partitions, main_levels, kMaxChannels, kPartitions};
      vek_cpdp_partition_levels mg{count, partitions, main_gains, kMaxChannels, kPartitions};
      // The end chain runs last, so the limiter gains read here are those of the previous block.
      const vek_cpdp_end_chain_state* ec = chain->end_chain;
      // The field stores the float's bits in an integer, so a numeric cast would give a different
      // value.
      const float slope = std::bit_cast<float>(params->distortion_slope);
      if (count > 0)
        VEK_CPDP_PVT_arle_process(chain->regulator, params->level1, params->level2, params->band_flags, inputs, &ml,
                                  &mg, distortion_mode != 0 ? &detectors : nullptr,
                                  VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(ec), slope, params->stress_count,
                                  params->stress, instant, params->sibilance_enable, params->sibilance_count,
                                  params->sibilance, main_extra, main_arrays, params->regulator_count);
      if (woofer_on != 0) {
        // A one-channel view straight onto the woofer's row, so the regulator's changes land in L
        // and G.
        vek_cpdp_partition_levels wl{1, partitions, &L.rows[woofer_index], 1, kPartitions};
        vek_cpdp_partition_levels wg{1, partitions, &G.rows[woofer_index], 1, kPartitions};
        int32_t* const woofer_out[1] = {woofer_array};
        VEK_CPDP_PVT_arle_process(chain->woofer_regulator, params->woofer_level1, params->woofer_level2,
                                  params->woofer_band_flags, inputs, &wl, &wg, nullptr,
                                  vek_cpdp_end_chain_get_woofer_limiter_gain(ec), slope, 1, nullptr, instant, 0, 1,
                                  nullptr, woofer_extra, woofer_out, nullptr);
      }
    }

    // 12. The bands above the hybrid range, then the partition gains.
    if (clvec_buffer* upper = block->upper; upper != nullptr) {
      float hf[kMaxChannels];
      // The last two arguments are in the opposite order to those of the call at the end of this
      // branch: limit first, then boost.
      VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&L, &G, hf, kLimit - boost, boost + curve_shift);
      for (uint32_t c = 0; c < taken; ++c)
        if (original[c] < upper->channels)
          scale_slots(upper->channel_table[original[c]], upper->slots, upper->bands, hf[c]);
    }
    // Writes the gathered gains into the samples. kLimit - boost is the highest level that can
    // still take the whole boost without passing the limit.
    VEK_CPDP_PVT_legq_process(&L, &G, map, rate->partition_ends, &compact, boost + curve_shift, kLimit - boost);
    broadband = 0.0f;
  }

  // 13. The chain's own end chain.
  VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain->end_chain, rate, block, out, legacy, woofer_on, woofer_channel,
                                          hearing, scratch, broadband, peak);
}

}  // extern "C"

// The first 7 is the most init rounds the record up, the second the most it rounds the regulator's
// offset down, so the record must end within 55 bytes of base.
static_assert(sizeof(virt_chain_state) + 7 <= 62 - 7, "chain record ends before the first regulator");
static_assert(sizeof(bass_mbdrc_state) + 31 <= 63, "bass DRC state inside its memory");
