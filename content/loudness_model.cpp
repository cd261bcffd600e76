// Loudness model: time smoothing of the partition excitations, the specific
// loudness tables and their inverse, and the wide-band loudness after a
// spectral spreading of the excitation.
#include "vek/loudness_model.h"

#include <algorithm>

#include "align.h"
#include "tables/loudness_tables.h"
#include "vek/level_math.h"

namespace {

using vek::content::fill;

// Converts partition excitations into specific loudness per partition and one wide-band loudness
// per channel, on a normalized log scale whose floor is near -1. For a block,
// VEK_CPDP_PVT_loudness_process smooths the excitation into the rows kept behind loudness_state,
// looks up the specific loudness, derives the wide-band value from both, and clears the gain rows
// that later stages add to. A separate transform runs the same tables backwards, from specific
// loudness to excitation. The state and the sone buffer live in memory supplied by the caller and
// must be initialised before processing.
constexpr uint32_t kTables = 8;
constexpr uint32_t kRow = 20;          // values of a partition row
constexpr uint32_t kRowStride = 24;    // floats between the sone buffer's rows, a multiple of 32 bytes
constexpr uint32_t kAlwaysCovered = 7; // partitions 0..6 have tables of their own

// Lookup offset of each table, 0.3125 times its threshold in quiet.
constexpr float kLookupOffset[kTables] = {-0.078125f, -0.09375f, -0.109375f, -0.109375f,
                                          -0.125f,    -0.125f,   -0.125f,    -0.125f};
// A rise of the excitation of more than this (10 dB) takes the fast set.
constexpr float kFastRise = 0.076923065f;
constexpr float kSpreadMargin = 0.099999987f;

// Partition 5 uses table 5, while partition 12 and all others from 7 up share table 7.
uint32_t table_of(uint32_t partition) { return std::min(partition, kTables - 1); }

// The row pointers start directly behind the record in the same memory, as init lays them out.
float** excitation_vectors(loudness_state* s) { return reinterpret_cast<float**>(s + 1); }

// The fast set for a rise of more than 10 dB, else the normal one.
float smoothed(const ldn_smoothing_params* params, float p, float e) {
  // The rise is measured against the smoothed value p, so a long climb keeps the fast set until p
  // is within 10 dB of the input.
  return VEK_CPDP_PVT_ldn_smooth_step(e - p > kFastRise ? params->fast : params->normal, p, e);
}

}  // namespace

extern "C" {

// In all six sets the third and fourth values add up to 1, and so do the fifth and sixth, within
// rounding. Change them in pairs.
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K = {-0.008233299f, -0.050821926f, 0.610849559f,
                                                                 0.389150441f,  0.857986212f,  0.142013773f};
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_48K = {-0.002469991f, -0.088238589f, 0.862541974f,
                                                                   0.137458026f,  0.955089509f,  0.044910472f};
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_44K = {-0.008961415f, -0.048339408f, 0.584794462f,
                                                                 0.415205568f,  0.846442759f,  0.153557211f};
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_44K = {-0.002688423f, -0.085515454f, 0.851336002f,
                                                                   0.148663998f,  0.95121634f,   0.048783682f};
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_32K = {-0.01234995f, -0.039229251f, 0.477420777f,
                                                                 0.522579253f, 0.794731557f,  0.205268458f};
const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_32K = {-0.003704985f, -0.075301111f, 0.801069856f,
                                                                   0.198930115f,  0.933396459f,  0.066603564f};
const ldn_smoothing_params VEK_CPDP_PVT_LDN_SMOOTHING_48K = {&VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K,
                                                             &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_48K};
const ldn_smoothing_params VEK_CPDP_PVT_LDN_SMOOTHING_44K = {&VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_44K,
                                                             &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_44K};
const ldn_smoothing_params VEK_CPDP_PVT_LDN_SMOOTHING_32K = {&VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_32K,
                                                             &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_32K};

const float VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[8] = {-0.25f, -0.3f, -0.35f, -0.35f, -0.4f, -0.4f, -0.4f, -0.4f};
// A step of 0.05 from the threshold up to 1.0 fixes these counts: from -0.25 there are 25 steps
// and 26 values, from -0.4 there are 28 steps and 29 values.
const uint32_t VEK_CPDP_PVT_A_LDN_NUM_SL_TABLE_VALS[8] = {26, 27, 28, 28, 29, 29, 29, 29};
const float* const VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[8] = {
    VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND00, VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND01, VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND02,
    VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND03, VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND04, VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND05,
    VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND06, VEK_CPDP_PVT_A_LDN_SL_VALUES_BAND07};
const float* const VEK_CPDP_PVT_AP_LDN_SL_INV_DIFFS[8] = {
    VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND00, VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND01,
    VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND02, VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND03,
    VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND04, VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND05,
    VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND06, VEK_CPDP_PVT_A_LDN_SL_INV_DIFFS_BAND07};
const float VEK_CPDP_PVT_A_LDN_PF_AVG_EX_DB[20] = {
    -0.3709235f, -0.4874831f, -0.5512996f, -0.5679119f, -0.5684131f, -0.5688347f, -0.564868f,
    -0.564741f,  -0.5637972f, -0.5657982f, -0.5712632f, -0.5719531f, -0.5626599f, -0.5458902f,
    -0.5227064f, -0.4975762f, -0.471817f,  -0.4413098f, -0.3995779f, -0.3281956f};

uint64_t VEK_CPDP_PVT_loudness_query_memory(uint32_t channels, uint32_t partitions) {
  // A row may have to move up by as much as 31 bytes to reach a multiple of 32, so that allowance
  // is counted once per channel, next to its 8-byte pointer.
  return (4ull * partitions + 31) * channels + 8ull * channels + 22;
}

loudness_state* VEK_CPDP_PVT_loudness_init(uint32_t channels, uint32_t partitions, void* memory) {
  auto* s = vek::content::align_up<loudness_state>(memory, 8);
  s->channels = channels;
  s->partitions = partitions;
  float** vectors = excitation_vectors(s);
  float* next = reinterpret_cast<float*>(vectors + channels);
  for (uint32_t c = 0; c < channels; ++c) {
    vectors[c] = vek::content::align_up<float>(next, 32);
    // The smoothing starts from the bottom of the scale, so without a reset the first blocks climb
    // up from silence.
    fill(vectors[c], -1.0f, partitions);
    next = vectors[c] + partitions;
  }
  return s;
}

uint64_t VEK_CPDP_PVT_sone_buffer_query_memory(uint32_t channels, uint32_t partitions) {
  return 8ull * partitions + 16ull * channels + (8ull * partitions + 62) * channels + 14;
}

void VEK_CPDP_PVT_sone_buffer_init(sone_buffer* record, uint32_t channels, uint32_t /*partitions*/, void* memory) {
  record->gains = vek::content::align_up<float*>(memory, 8);
  record->entries = reinterpret_cast<sone_entry*>(record->gains + channels);
  float* rows = vek::content::align_up<float>(record->entries + channels, 32);
  for (uint32_t c = 0; c < channels; ++c) {
    // Gain and loudness rows alternate at a fixed stride that does not depend on the partition
    // count: channel 0 has its gains at float 0 and its loudness at 24, channel 1 at 48 and 72.
    // The record points into memory, which must outlive it.
    record->gains[c] = rows + 2 * c * kRowStride;
    record->entries[c] = {rows + (2 * c + 1) * kRowStride, -1.0f};
    fill(record->gains[c], 0.0f, kRow);
    fill(record->entries[c].specific, -1.0f, kRow);
  }
}

uint64_t VEK_CPDP_PVT_sone_buffer_channel_query_memory(uint32_t partitions) { return 4ull * partitions + 31; }

// This sets the row pointer and nothing else; the row's values and wide_band stay as they were.
void VEK_CPDP_PVT_sone_buffer_channel_init(sone_entry* entry, void* memory) {
  entry->specific = vek::content::align_up<float>(memory, 32);
}

void VEK_CPDP_PVT_ldn_set_min_ex_c(uint32_t partitions, float* excitation) {
  // At least seven values are written, so the row needs room for them even when partitions is
  // smaller.
  const uint32_t n = std::max(partitions, kAlwaysCovered);
  for (uint32_t b = 0; b < n; ++b) {
    const float floor = VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[table_of(b)];
    excitation[b] = excitation[b] > floor ? excitation[b] : floor;  // NaN takes the floor
  }
}

float VEK_CPDP_PVT_ldn_calc_specific_loudness(uint32_t k, float excitation) {
  // Above 1.0 the index would leave the table: the top of the table stands
  // for every louder excitation.
  const float x = excitation > 1.0f ? 1.0f : excitation;
  // For table 0 an excitation of -0.22 gives y = 0.06875 - 0.078125 = -0.009375 and t = 0.6, which
  // is 0.6 of the way from the first table value to the second.
  const float y = -0.3125f * x + kLookupOffset[k];
  if (!(y < 0.0f)) return VEK_NORM_LOG_ABOVE_FLOOR;  // at or below the threshold (or NaN)
  const float t = -64.0f * y;                         // 20 (x - threshold), at most 28
  const auto i = static_cast<uint32_t>(t);
  const float* table = VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[k];
  return table[i] + (t - static_cast<float>(i)) * (table[i + 1] - table[i]);
}

void VEK_CPDP_PVT_ldn_specific_loudness_transform(uint32_t partitions, const float* excitation, float* specific) {
  const uint32_t n = std::max(partitions, kAlwaysCovered);
  for (uint32_t b = 0; b < n; ++b) specific[b] = VEK_CPDP_PVT_ldn_calc_specific_loudness(table_of(b), excitation[b]);
}

float VEK_CPDP_PVT_ldn_wb_loudness_transform(uint32_t partitions, const float* excitation, const float* specific) {
  const uint32_t n = std::min(partitions, kRow);
  const float* profile = VEK_CPDP_PVT_A_LDN_PF_AVG_EX_DB;
  float d[kRow];
  float low = 1.0f;
  for (uint32_t b = 0; b < n; ++b) {
    // The profile is added for the spreading alone and taken off again before the table lookup.
    d[b] = excitation[b] + profile[b];
    if (d[b] < low) low = d[b];
  }
  // Spreading floor: the mean of the excitation weighted towards its peaks,
  // less 10 dB.
  float weights = 0.0f, weighted = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    // The squared distance from the lowest partition gives that partition no weight. For -0.5,
    // -0.3 and -0.1 the weights are 0, 0.04 and 0.16 and the mean is -0.14, so the floor is -0.24
    // and lifts the first two partitions.
    const float w = (d[b] - low) * (d[b] - low);
    weights += w;
    weighted += w * d[b];
  }
  // The weights are all 0 when the partitions are equal or there are none; the test avoids 0 / 0
  // and leaves the spreading off.
  const float spread = weights == 0.0f ? -1.0f : std::max(-1.0f, weighted / weights - kSpreadMargin);
  float sum = -1.0f;
  for (uint32_t b = 0; b < n; ++b) {
    const float v = std::max(d[b], spread);
    float loudness = specific[b];
    // The loudness is looked up again because the floor may have raised the excitation. A
    // partition still at or below -1.0 keeps the value passed in.
    if (v > -1.0f) loudness = VEK_CPDP_PVT_ldn_calc_specific_loudness(table_of(b), std::min(v - profile[b], 1.0f));
    sum = VEK_CPDP_PVT_ldn_norm_log_sone_add(sum, loudness);
  }
  return std::clamp(sum + VEK_NORM_LOG_SONE_PER_DOUBLING, VEK_NORM_LOG_ABOVE_FLOOR, VEK_NORM_LOG_BELOW_CEILING);
}

void VEK_CPDP_PVT_ldn_excitation_transform(uint32_t partitions, const float* specific, float* excitation) {
  for (uint32_t b = 0; b < partitions; ++b) {
    const float v = specific[b];
    // Written this way round, the test also sends NaN to the bottom of the scale.
    if (!(v > -1.0f)) {
      excitation[b] = -1.0f;
      continue;
    }
    const uint32_t k = table_of(b);
    const float* table = VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[k];
    // The last entry of 0..L-2 at or below v, else the first: the tables
    // rise, so a binary search of five selects (no branch to mispredict).
    const uint32_t top = VEK_CPDP_PVT_A_LDN_NUM_SL_TABLE_VALS[k] - 2;
    uint32_t i = 0;
    // The steps 16, 8, 4, 2 and 1 reach up to index 31, enough for tables of 29 values; a table
    // with more than 33 would need another step. To find 21, the search takes 16, refuses 24,
    // takes 20, refuses 22 and takes 21.
    for (uint32_t step = 16; step > 0; step >>= 1) {
      const uint32_t j = i + step;
      i = j <= top && table[std::min(j, top)] <= v ? j : i;
    }
    // This inverts the forward lookup: in table 0, index 5 with no remainder gives -0.25 + 0.25 =
    // 0, and an excitation of 0 gives t = 5 there. A value below the first entry continues the
    // first interval's slope downwards.
    const float x = VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[k] + 0.05f * static_cast<float>(i) +
                    (v - table[i]) * VEK_CPDP_PVT_AP_LDN_SL_INV_DIFFS[k][i];
    excitation[b] = std::clamp(x, VEK_NORM_LOG_ABOVE_FLOOR, VEK_NORM_LOG_BELOW_CEILING);
  }
}

void VEK_CPDP_PVT_loudness_process(loudness_state* state, const ldn_smoothing_params* parameters, uint32_t reset,
                                   const vek_cpdp_partition_levels* excitation, sone_buffer* output) {
  // The smaller counts win, so neither the state's rows nor the input's are read beyond what both
  // provide.
  const uint32_t channels = std::min(state->channels, excitation->channels);
  const uint32_t n = std::min(state->partitions, excitation->partitions);
  float** vectors = excitation_vectors(state);
  for (uint32_t c = 0; c < channels; ++c) {
    float* p = vectors[c];
    const float* e = excitation->rows[c];
    // A reset takes the input as it is, which drops the history. The result stays in the state as
    // the starting point of the next block.
    for (uint32_t b = 0; b < n; ++b) p[b] = reset != 0 ? e[b] : smoothed(parameters, p[b], e[b]);
    sone_entry& out = output->entries[c];
    VEK_CPDP_PVT_ldn_specific_loudness_transform(n, p, out.specific);
    // The wide-band step falls back on the specific loudness for silent partitions, so that row
    // has to be filled first.
    out.wide_band = VEK_CPDP_PVT_ldn_wb_loudness_transform(n, p, out.specific);
    // Later stages add their gains to these rows, so without the clearing the gains would pile up
    // from block to block.
    fill(output->gains[c], 0.0f, kRow);
  }
}

}  // extern "C"
