// Steering upmixer: per block and stage, statistics of the stage's input pair
// per partition give a steering angle, a transient measure and the gains; per
// slot the dominant component is panned between the outputs of the angle's
// segment, and the residuals (with three decorrelated signals made from them)
// are spread over every output. A plan's stages run in order on the band
// buffer; outputs that land on channels already holding signal are summed
// into them once no later stage still needs the channel's old content.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/level_math.h"
#include "vek/ngcs.h"

// The memory queries below return fixed byte counts, so a change of layout has to stop the build.
// The statistics (400 bytes) and the decorrelator (13140 bytes) come to 13540, and 31 bytes of
// alignment slack give the 13571 of kStageBytes. If a structure grows, these asserts and the
// constants must change together.
static_assert(sizeof(ngcs_stats) == 400);
static_assert(sizeof(ngcs_decorr_state) == 13140);
static_assert(sizeof(ngcs_upmixer_state) == VEK_NGCS_UPMIXER_STATE_BYTES);

namespace {

using vek::device::align_up;

constexpr uint32_t kBands = 77;         // hybrid bands processed per slot
constexpr uint32_t kSlotSamples = 80;   // samples allocated per slot
constexpr uint32_t kSlotsPerBlock = 4;
constexpr uint32_t kPartitions = VEK_NGCS_PARTITIONS;
constexpr uint32_t kRing = VEK_NGCS_DECORR_ENTRIES;
constexpr uint32_t kNoSegment = 0xFFFFFFFFu;
constexpr uint64_t kStageBytes = 13571;       // one stage state, alignment slack included
constexpr uint64_t kProcessScratch = 3402;    // the five work slots, alignment slack included

// partition_ends holds exclusive end bands, so a partition starts where its predecessor ends. With
// ends 1, 3, 6, partition 2 covers bands 3 to 5.
uint32_t partition_begin(const uint32_t* ends, uint32_t k) { return k == 0 ? 0 : ends[k - 1]; }

// Columns 0 and 1 hold the two residuals and columns 2 to 4 the decorrelated signals. The diffuse
// mixer's gain columns use the same numbering.
zyl_cplx* work_slot(zyl_cplx* work, uint32_t column) { return work + column * kSlotSamples; }

// The driver's scratch: per stage a gain record area, the stage's output slot
// pointers, the temporary slots with their owners, and two flags per channel.
struct Temporary {
  zyl_cplx* samples;
  // The sign decides what release() does: a channel number means the samples still have to be
  // added to that channel, while -1 means they can be dropped.
  int32_t owner;  // channel it is summed into, -1 for an input copy
  uint32_t in_use;
};

struct DriverScratch {
  // Points into the aligned part of each records area. The entries are filled once per call and
  // then read for every slot.
  ngcs_stage_gains** gains;
  std::byte* records;  // one configure-results area per stage
  uint64_t record_bytes;
  zyl_cplx** outputs;
  Temporary* temps;
  uint32_t* order;  // temporaries in use, oldest first
  zyl_cplx** channel_slots;  // the current slot of every channel
  // Nonzero once the channel has content to keep. The next stage that writes to the channel
  // without reading it must then add to it through a temporary instead of overwriting it.
  uint32_t* holds_signal;
  // Number of stage inputs in this slot that have still to be copied from the channel.
  // Contributions to the channel are held back until it reaches zero.
  uint32_t* reads_pending;
  void* work;
};

// Hands out consecutive pieces of one block, rounding the position up to the requested
// power-of-two alignment before each piece. It checks no limit and clears nothing, so the order of
// the take calls is the layout and the contents start undefined.
class ScratchCarver {
 public:
  explicit ScratchCarver(void* base) : at_(reinterpret_cast<uintptr_t>(base)) {}
  template <class T>
  T* take(uint64_t count, uintptr_t align) {
    at_ = (at_ + align - 1) & ~(align - 1);
    T* p = reinterpret_cast<T*>(at_);
    at_ += count * sizeof(T);
    return p;
  }

 private:
  uintptr_t at_;
};

DriverScratch carve_driver_scratch(void* scratch, const ngcs_memory_info* info) {
  ScratchCarver c(scratch);
  DriverScratch d;
  d.gains = c.take<ngcs_stage_gains*>(info->stages, 8);
  d.record_bytes = VEK_CPDP_PVT_ngcs_upmixer_query_configure_results_memory(info->outputs);
  // Alignment 1 is enough here because the configure step rounds up to 32 bytes inside each area,
  // and the area's size already includes that slack. The work area at the end is handled the same
  // way.
  d.records = c.take<std::byte>(info->stages * d.record_bytes, 1);
  d.outputs = c.take<zyl_cplx*>(info->outputs, 8);
  d.temps = c.take<Temporary>(info->temp_buffers, 8);
  d.order = c.take<uint32_t>(info->temp_buffers, 4);
  for (uint32_t i = 0; i < info->temp_buffers; ++i) d.temps[i].samples = c.take<zyl_cplx>(kSlotSamples, 32);
  d.channel_slots = c.take<zyl_cplx*>(info->channels, 8);
  d.holds_signal = c.take<uint32_t>(info->channels, 4);
  d.reads_pending = c.take<uint32_t>(info->channels, 4);
  d.work = c.take<std::byte>(kProcessScratch, 1);
  return d;
}

// The temporaries of one slot: taken from the free ones, released newest first.
class Temporaries {
 public:
  Temporaries(const DriverScratch& d, uint32_t capacity) : d_(d), capacity_(capacity) {
    for (uint32_t i = 0; i < capacity; ++i) d.temps[i].in_use = 0;
  }
  zyl_cplx* take(int32_t owner) {
    for (uint32_t i = 0; i < capacity_; ++i) {
      Temporary& t = d_.temps[i];
      if (t.in_use != 0) continue;
      t.in_use = 1;
      t.owner = owner;
      d_.order[count_++] = i;
      return t.samples;
    }
    return nullptr;  // the static plans need at most the capacity
  }
  // Input copies are dropped; a contribution to a channel that a later stage
  // still reads stays; every other is summed into its channel.
  void release() {
    for (uint32_t n = count_; n-- > 0;) {
      Temporary& t = d_.temps[d_.order[n]];
      if (t.owner >= 0 && d_.reads_pending[t.owner] > 0) continue;
      if (t.owner >= 0) {
        zyl_cplx* out = d_.channel_slots[t.owner];
        for (uint32_t b = 0; b < kBands; ++b) {
          out[b].re += t.samples[b].re;
          out[b].im += t.samples[b].im;
        }
      }
      t.in_use = 0;
    }
    // Closes the gaps left by released entries without changing the order of the rest, so the
    // held-back temporaries stay oldest first for the next stage.
    uint32_t kept = 0;
    for (uint32_t n = 0; n < count_; ++n)
      if (d_.temps[d_.order[n]].in_use != 0) d_.order[kept++] = d_.order[n];
    count_ = kept;
  }

 private:
  const DriverScratch& d_;
  uint32_t capacity_;
  uint32_t count_ = 0;
};

// Diffuse mixing with C columns: per output and partition the weighted sum of
// the columns, added to the output. Real and imaginary parts take the same
// real gains, so a partition is one run of floats.
template <uint32_t C>
void mix_columns(zyl_cplx* const* outputs, zyl_cplx* work, const float* mix_gains, uint32_t out_count,
                 const uint32_t* partition_ends) {
  const uint32_t partitions = partition_ends != nullptr ? kPartitions : 1;
  const float* col[C];
  for (uint32_t c = 0; c < C; ++c) col[c] = reinterpret_cast<const float*>(work_slot(work, c));
  for (uint32_t o = 0; o < out_count; ++o) {
    float* y = reinterpret_cast<float*>(outputs[o]);
    for (uint32_t k = 0; k < partitions; ++k) {
      const float* g = mix_gains + (o * partitions + k) * C;
      float gain[C];
      for (uint32_t c = 0; c < C; ++c) gain[c] = g[c];
      // Bounds are doubled because each band is two floats, real then imaginary. Bands 3 to 5
      // become floats 6 to 11.
      const uint32_t begin = 2 * (partition_ends != nullptr ? partition_begin(partition_ends, k) : 0);
      const uint32_t end = 2 * (partition_ends != nullptr ? partition_ends[k] : kBands);
      for (uint32_t i = begin; i < end; ++i) {
        float sum = gain[0] * col[0][i];
        for (uint32_t c = 1; c < C; ++c) sum += gain[c] * col[c][i];
        y[i] += sum;
      }
    }
  }
}

}  // namespace

extern "C" {

const ngcs_memory_info VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO = {3, 9, 10, 8};

// Bands 0-9 keep 31 slots, 10-18 19, 19-30 11, 31-40 7, 41-76 3 (791 entries).
const uint32_t ngcs_decorr_segment_length[77] = {
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 19, 19, 19, 19, 19, 19, 19, 19, 19, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,
    3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3};
// Lags into a band's window, counted from its newest entry. That entry was written in the previous
// slot, so lag 0 reads one slot back and lag 30 reads 31 slots back. In each band the three tables
// hold three different lags, all below the segment length; a larger one would read the
// neighbouring band's history.
const uint32_t ngcs_decorr_delay_1[77] = {
    22, 22, 30, 30, 28, 22, 22, 30, 30, 30, 12, 12, 18, 18, 16, 12, 18, 16, 16, 4, 4, 4, 4, 4, 4, 4,
    4,  4,  4,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0};
const uint32_t ngcs_decorr_delay_2[77] = {
    28, 28, 22, 22, 30, 28, 28, 22, 22, 22, 16, 16, 12, 12, 18, 16, 12, 18, 18, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1};
const uint32_t ngcs_decorr_delay_3[77] = {
    30, 30, 28, 28, 22, 30, 30, 28, 28, 28, 18, 18, 16, 16, 12, 18, 16, 12, 12, 6, 6, 6, 6, 6, 6, 6,
    6,  6,  6,  6,  6,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  2,  2,  2,  2,  2, 2, 2, 2, 2, 2, 2,
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 2, 2, 2, 2, 2};

// Per stage one state and one table pointer, plus 54 bytes for the handle and the rounding of
// handle and table. The offsets in the init function rely on exactly this sum.
uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info) {
  return info->stages * (kStageBytes + 8) + 54;
}

uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info) {
  return info->stages * (info->outputs * 400ull + 806) + info->outputs * 8ull + info->temp_buffers * 687ull +
         info->channels * 8ull + 3453;
}

// Lays out the handle, the table of stage pointers and the stage states in the caller's block,
// which need not be aligned. The handle points into that block, so the block must outlive it and
// must not be moved.
ngcs_handle* VEK_CPDP_PVT_ngcs_init(uint32_t, const ngcs_memory_info* info, void* memory) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(memory);
  auto* handle = align_up<ngcs_handle>(memory, 32);
  auto** table = reinterpret_cast<ngcs_upmixer_state**>((base + 54) & ~uintptr_t{7});
  for (uint32_t i = 0; i < info->stages; ++i) {
    // Rounds down from an offset that already contains the slack. The table ends at most 54 + 8 *
    // stages bytes in, and 85 is 54 + 31, so even after rounding down by 31 the first state starts
    // behind the table.
    const uintptr_t at = (base + info->stages * 8ull + 85 + kStageBytes * i) & ~uintptr_t{31};
    table[i] = reinterpret_cast<ngcs_upmixer_state*>(at);
  }
  handle->stages = table;
  handle->last_decorr_switch = 0;
  VEK_CPDP_PVT_ngcs_reset(handle, info);
  return handle;
}

void VEK_CPDP_PVT_ngcs_reset(ngcs_handle* handle, const ngcs_memory_info* info) {
  for (uint32_t i = 0; i < info->stages; ++i) VEK_CPDP_PVT_ngcs_upmixer_reset(handle->stages[i]);
}

uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_memory(void) { return kStageBytes; }

ngcs_upmixer_state* VEK_CPDP_PVT_ngcs_upmixer_init(void* memory) {
  auto* state = align_up<ngcs_upmixer_state>(memory, 32);
  VEK_CPDP_PVT_ngcs_upmixer_reset(state);
  return state;
}

void VEK_CPDP_PVT_ngcs_upmixer_reset(ngcs_upmixer_state* state) {
  VEK_CPDP_PVT_ngcs_stats_reset(&state->stats);
  VEK_CPDP_PVT_ngcs_diffuse_reset(&state->decorr);
}

// 400 bytes per output hold the blended gains for every partition with up to five columns of
// floats. The fixed part covers the record itself and the slack for aligning both the record and
// the gains behind it.
uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_configure_results_memory(uint32_t outputs) { return outputs * 400ull + 798; }

uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_process_scratch(void) { return kProcessScratch; }

void VEK_CPDP_PVT_ngcs_stats_init(ngcs_stats* stats) { VEK_CPDP_PVT_ngcs_stats_reset(stats); }
void VEK_CPDP_PVT_ngcs_stats_reset(ngcs_stats* stats) { std::memset(stats, 0, sizeof *stats); }

void VEK_CPDP_PVT_ngcs_diffuse_init(ngcs_decorr_state* decorr) { VEK_CPDP_PVT_ngcs_diffuse_reset(decorr); }
void VEK_CPDP_PVT_ngcs_diffuse_reset(ngcs_decorr_state* decorr) { std::memset(decorr, 0, sizeof *decorr); }
void VEK_CPDP_PVT_init_hcqmf_3ch_decorr(ngcs_decorr_state* decorr) { VEK_CPDP_PVT_ngcs_diffuse_reset(decorr); }

// Sums the energy of both inputs and the real part of their cross product over the four slots of a
// block, then updates the smoothed values that steering and separation read. It must run once per
// block: each call advances the smoothers, and it reads four slots of both inputs.
void VEK_CPDP_PVT_ngcs_stats_run(ngcs_upmixer_state* state, zyl_cplx* const* input_a_slots,
                                 zyl_cplx* const* input_b_slots, const uint32_t* partition_ends, const float* alpha,
                                 float beta) {
  ngcs_stats& st = state->stats;
  for (uint32_t k = 0; k < kPartitions; ++k) {
    float pa = 0.0f, pb = 0.0f, x = 0.0f;
    for (uint32_t b = partition_begin(partition_ends, k); b < partition_ends[k]; ++b) {
      float band_a = 0.0f, band_b = 0.0f, band_x = 0.0f;
      for (uint32_t s = 0; s < kSlotsPerBlock; ++s) {
        const zyl_cplx a = input_a_slots[s][b], c = input_b_slots[s][b];
        band_a += a.re * a.re + a.im * a.im;
        band_b += c.re * c.re + c.im * c.im;
        band_x += a.re * c.re + a.im * c.im;
      }
      pa += band_a;
      pb += band_b;
      x += band_x;
    }
    const float total = pa + pb, diff = pa - pb, a = alpha[k];
    // Uses the slow power from before this block, so a jump is measured against the past. After a
    // reset the slow power is zero, so the first block with clear signal counts as a full
    // transient. In silence the small offsets make the ratio 1, which gives no transient.
    const float ratio = (total + 1e-9f) / (st.slow_power[k] + 1e-9f);
    // The two coefficients work in opposite directions: alpha weights the new block, while beta
    // weights the old value. Raising alpha makes the steering faster, raising beta makes the slow
    // power slower.
    st.power[k] = a * total + (1.0f - a) * st.power[k];
    st.difference[k] = a * diff + (1.0f - a) * st.difference[k];
    st.correlation[k] = a * x + (1.0f - a) * st.correlation[k];
    st.slow_power[k] = (1.0f - beta) * total + beta * st.slow_power[k];
    // 0 up to 3 dB above the slow power, 1 from 9 dB.
    const float level = VEK_CPDP_PVT_hdr_Plog2P(0.5011872f * ratio);
    // The scale 0.5017167 maps the 6 dB between the two thresholds to the range 0 to 1. A power
    // ratio of 4, about 6 dB, gives a level near 1.0 and a transient of about 0.50.
    const float t = std::fmin(std::fmax(0.5017167f * level, 0.0f), 1.0f);
    // Rises at once and falls by the factor beta per block, so the mix returns gradually to the
    // steady matrix after an onset.
    st.transient[k] = t > st.transient[k] ? t : st.transient[k] * beta;
    // A non-finite input must not stay in the smoothers: the partition starts afresh.
    if (!std::isfinite(st.power[k]) || !std::isfinite(st.difference[k]) || !std::isfinite(st.correlation[k]) ||
        !std::isfinite(st.slow_power[k]) || !std::isfinite(st.transient[k])) {
      st.power[k] = st.difference[k] = st.correlation[k] = st.slow_power[k] = st.transient[k] = 0.0f;
    }
  }
}

// Turns the statistics into a 10-bit angle of 0 to 1023 for a full turn. Signal in the first input
// alone gives 0, equal in-phase signals 256, the second input alone 512, and equal signals in
// opposite phase 768. The angle is therefore twice the panning angle between the inputs.
void VEK_CPDP_PVT_ngcs_steering_run(const float* difference, const float* correlation, uint32_t* angles) {
  for (uint32_t k = 0; k < kPartitions; ++k) {
    float turn = VEK_CPDP_PVT_hdr_Latan2PP(2.0f * correlation[k], difference[k]);
    if (turn < 0.0f) turn += 1.0f;
    // A turn that rounds to 1.0 wraps to angle 0 through the 32-bit truncation.
    const auto u = static_cast<uint32_t>(static_cast<uint64_t>(turn * 4294967296.0f));
    // Rounds to 16 bits, wraps at a full turn, then drops six bits. A quarter turn is 0x40000000,
    // which becomes 0x4000 and then 256.
    angles[k] = (((u >> 16) + ((u >> 15) & 1u)) & 0xFFFFu) >> 6;
  }
}

// Bounds are exclusive upper limits and must ascend, since the first one above the angle wins.
// With bounds 256 and 512, angle 255 is in segment 0 and 256 in segment 1. Angles past the last
// bound stay in the last segment.
uint32_t VEK_CPDP_PVT_ngcs_steering_table_get_segment_from_idx(const ngcs_upmixer_config* config, uint32_t angle) {
  if (config->segment_count == 0) return kNoSegment;
  for (uint32_t i = 0; i < config->segment_count; ++i)
    if (config->segment_bounds[i] > angle) return i;
  return config->segment_count - 1;
}

uint32_t VEK_CPDP_PVT_ngcs_steering_get_segment(const ngcs_upmixer_config* config, uint32_t k,
                                                const uint32_t* angles) {
  return VEK_CPDP_PVT_ngcs_steering_table_get_segment_from_idx(config, angles[k]);
}

// Builds the matrix {d + r, c; c, r - d}, which projects the input pair onto its dominant
// direction, and multiplies it by the segment's panning gains. The residual terms are half the
// identity minus that matrix. For signal in the first input alone, d = r = 0.25 and c = 0, so the
// first residual term is 0 and nothing of that input is left over. For silence the matrix is zero
// and both inputs pass entirely into the residuals.
void VEK_CPDP_PVT_ngcs_separate_run(ngcs_separation_terms* terms, const ngcs_upmixer_config* segments,
                                    const float* power, const float* difference, const float* correlation,
                                    const uint32_t* angles) {
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const float inv = 1.0f / (power[k] + 2e-7f);
    const float d = difference[k] * inv * 0.25f, c = correlation[k] * inv * 0.5f;
    const float r = std::sqrt(c * c + d * d);
    const uint32_t seg = VEK_CPDP_PVT_ngcs_steering_get_segment(segments, k, angles);
    static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    static const uint32_t kNoPair[2] = {0, 0};
    // Without segments the panned part is silent, but the pair still has to name a valid output
    // because the apply step writes through it. Output 0 serves for both.
    const float* s = seg == kNoSegment ? kNone : segments->segment_gains + 4 * seg;
    const uint32_t* pair = seg == kNoSegment ? kNoPair : segments->segment_pairs + 2 * seg;
    // A segment's four gains are ordered by input, then by output: s[0] and s[1] take the first
    // input to the pair's two outputs, s[2] and s[3] the second.
    terms->gain_a[k][0] = s[0] * (d + r) + s[2] * c;
    terms->gain_a[k][1] = s[1] * (d + r) + s[3] * c;
    terms->gain_b[k][0] = s[0] * c + s[2] * (r - d);
    terms->gain_b[k][1] = s[1] * c + s[3] * (r - d);
    terms->residual[k][0] = 0.5f - (d + r);
    terms->residual[k][1] = 0.5f - (r - d);
    terms->residual[k][2] = -c;
    terms->pair[k][0] = pair[0];
    terms->pair[k][1] = pair[1];
  }
}

// Runs once per block and stage, before any slot is processed. It advances the stage's statistics
// and leaves the gains in scratch, where they must stay intact until the block's last slot is
// done.
ngcs_stage_gains* VEK_CPDP_PVT_ngcs_upmixer_configure(ngcs_upmixer_state* state, const ngcs_tuning* tuning,
                                                      const uint32_t* partition_ends,
                                                      const ngcs_upmixer_config* config, uint32_t decorr_switch,
                                                      uint32_t compute_switch, uint32_t gain_table_switch,
                                                      zyl_cplx* const* input_a_slots, zyl_cplx* const* input_b_slots,
                                                      uint32_t, void* scratch) {
  VEK_CPDP_PVT_ngcs_stats_run(state, input_a_slots, input_b_slots, partition_ends, tuning->alpha, tuning->beta);
  const ngcs_stats& st = state->stats;
  uint32_t angles[kPartitions];
  VEK_CPDP_PVT_ngcs_steering_run(st.difference, st.correlation, angles);

  auto* gains = align_up<ngcs_stage_gains>(scratch, 32);
  const bool decorr = decorr_switch != 0;
  const uint32_t columns = decorr ? config->decorr_column_count : 2;
  const float* steady = decorr ? config->mix_steady_decorr : config->mix_steady_plain;
  const float* transient = decorr ? config->mix_transient_decorr : config->mix_transient_plain;
  const float rho = decorr ? config->rho_decorr : config->rho_plain;
  gains->column_count = columns;
  if (compute_switch == 0) {
    gains->per_partition = 0;
    // Points straight at the configuration's matrix, with one row per output and no partition
    // dimension. The configuration must therefore outlive the gains.
    gains->mix_gains = steady;
  } else {
    // Per partition a blend of the steady and the transient matrix whose
    // squared norm stays that of either (times the gain table's square).
    float* mix = align_up<float>(gains + 1, 32);
    for (uint32_t k = 0; k < kPartitions; ++k) {
      // Needs a transient measure of at most 1, which the clamp in the statistics provides. The
      // weights x and q have squares that add up to 1.
      const float x = st.transient[k], q = std::sqrt(1.0f - x * x);
      // Equals 1 / sqrt(1 + 2 * rho * x * q), where rho stands for the similarity of the two
      // matrices. With rho = 1, x = 0.6 and q = 0.8 it is 1 / 1.4, so the final weights are 0.571
      // and 0.429 and add up to 1. With rho = 0 no correction is needed.
      float n = 0.5f / std::sqrt(0.25f + 0.5f * rho * x * q);
      // The table needs 17 entries: x = 0.6 picks entry 9, and a full transient picks the last
      // one, 16.
      if (gain_table_switch != 0) n *= tuning->gain_table[x >= 1.0f ? 16u : static_cast<uint32_t>(16.0f * x)];
      const float ws = q * n, wt = x * n;
      for (uint32_t o = 0; o < config->out_count; ++o)
        for (uint32_t c = 0; c < columns; ++c)
          mix[(o * kPartitions + k) * columns + c] = ws * steady[o * columns + c] + wt * transient[o * columns + c];
    }
    gains->per_partition = 1;
    gains->mix_gains = mix;
  }
  VEK_CPDP_PVT_ngcs_separate_run(&gains->separation, config, st.power, st.difference, st.correlation, angles);
  return gains;
}

// Writes the panned component to the outputs and the residuals to work columns 0 and 1. The
// outputs may be the input channels themselves and are cleared first, so the inputs have to be
// passed as copies.
void VEK_CPDP_PVT_ngcs_separate_apply_gains(zyl_cplx* const* outputs, zyl_cplx* work, const zyl_cplx* copy_a,
                                            const zyl_cplx* copy_b, const float (*gain_a)[2],
                                            const float (*gain_b)[2], const float (*residual)[3],
                                            const uint32_t (*pair)[2], uint32_t out_count, uint32_t partition_count,
                                            const uint32_t* partition_ends) {
  const uint32_t end = partition_ends[partition_count - 1];
  for (uint32_t o = 0; o < out_count; ++o) std::memset(outputs[o], 0, end * sizeof(zyl_cplx));
  zyl_cplx* res_a = work_slot(work, 0);
  zyl_cplx* res_b = work_slot(work, 1);
  for (uint32_t k = 0; k < partition_count; ++k) {
    // The factors undo the scaling of the stored terms. For a fully dominant first input d + r is
    // 0.5, so a segment gain of 0.125 gives 16 * 0.5 * 0.125 = 1. The residual terms are stored at
    // half size, hence the factor 2.
    const float ga0 = 16.0f * gain_a[k][0], ga1 = 16.0f * gain_a[k][1];
    const float gb0 = 16.0f * gain_b[k][0], gb1 = 16.0f * gain_b[k][1];
    const float e0 = 2.0f * residual[k][0], e1 = 2.0f * residual[k][1], e2 = 2.0f * residual[k][2];
    zyl_cplx* p = outputs[pair[k][0]];
    zyl_cplx* q = outputs[pair[k][1]];
    for (uint32_t b = partition_begin(partition_ends, k); b < partition_ends[k]; ++b) {
      const zyl_cplx a = copy_a[b], c = copy_b[b];
      p[b] = {ga0 * a.re + gb0 * c.re, ga0 * a.im + gb0 * c.im};
      q[b] = {ga1 * a.re + gb1 * c.re, ga1 * a.im + gb1 * c.im};
      res_a[b] = {e0 * a.re + e2 * c.re, e0 * a.im + e2 * c.im};
      res_b[b] = {e2 * a.re + e1 * c.re, e2 * a.im + e1 * c.im};
    }
  }
}

// Moves part of the centre output to two side outputs, more strongly in the lowest two partitions
// when spread_low is set. It runs before the diffuse mix and so affects the panned component
// alone. With neither switch set it changes nothing.
void VEK_CPDP_PVT_ngcs_centre_spread_run(const ngcs_centre_spread* spread, zyl_cplx* const* outputs,
                                         const uint32_t* partition_ends, uint32_t spread_low, uint32_t spread_all) {
  zyl_cplx* centre = outputs[spread->centre];
  zyl_cplx* left = outputs[spread->targets[0]];
  zyl_cplx* right = outputs[spread->targets[1]];
  const float gl = 8.0f * spread->target_gains[0], gr = 8.0f * spread->target_gains[1];
  // Over bands [begin, end): the centre keeps keep·x, each side gets side·x.
  const auto move = [&](uint32_t begin, uint32_t end, float keep, float side) {
    for (uint32_t b = begin; b < end; ++b) {
      const zyl_cplx x = centre[b];
      centre[b] = {keep * x.re, keep * x.im};
      left[b].re += gl * side * x.re;
      left[b].im += gl * side * x.im;
      right[b].re += gr * side * x.re;
      right[b].im += gr * side * x.im;
    }
  };
  uint32_t from = 0;
  if (spread_low != 0) {
    move(0, partition_ends[0], 0.0f, 0.70710677f);
    if (spread_all == 0) {
      // The factors in each call keep the total power when the side gains are 1, that is, for
      // stored target gains of 0.125. Here 0.7071² + 2 * 0.5² = 1, and in the equal three-way
      // split each output gets one third.
      move(partition_ends[0], partition_ends[1], 0.70710677f, 0.5f);
      return;
    }
    move(partition_ends[0], partition_ends[1], 0.30290547f, 0.6738873f);
    from = partition_ends[1];
  }
  // Starts after the two low partitions if they were already treated; spreading them again would
  // take a second share from the centre.
  if (spread_all != 0) move(from, partition_ends[kPartitions - 1], 0.57735032f, 0.57735032f);
}

// Multiplies an output by plus or minus j, a quarter turn. For a positive setting, (1, 0) becomes
// (0, 1). Just the sign of the setting counts, not its size.
void VEK_CPDP_PVT_ngcs_phase_shifter_run(zyl_cplx* const* outputs, uint32_t out_count, const int32_t* phase_turns) {
  for (uint32_t o = 0; o < out_count; ++o) {
    if (phase_turns[o] == 0) continue;
    const float sign = phase_turns[o] > 0 ? 1.0f : -1.0f;
    zyl_cplx* y = outputs[o];
    for (uint32_t b = 0; b < kBands; ++b) y[b] = {-sign * y[b].im, sign * y[b].re};
  }
}

void VEK_CPDP_PVT_calc_hcqmf_3ch_decorr(ngcs_decorr_state* decorr, zyl_cplx* work) {
  const zyl_cplx* res_a = work_slot(work, 0);
  const zyl_cplx* res_b = work_slot(work, 1);
  zyl_cplx* d0 = work_slot(work, 2);
  zyl_cplx* d1 = work_slot(work, 3);
  zyl_cplx* d2 = work_slot(work, 4);
  const auto a_at = [&](uint32_t i) { return zyl_cplx{decorr->ring[i][0], decorr->ring[i][2]}; };
  const auto b_at = [&](uint32_t i) { return zyl_cplx{decorr->ring[i][1], decorr->ring[i][3]}; };
  const auto add = [](zyl_cplx x, zyl_cplx y) { return zyl_cplx{x.re + y.re, x.im + y.im}; };
  // All reads must come before the writes below. A band's new entry lands on the oldest entry of
  // the band before it, which the largest lag may still need in this slot.
  const uint32_t position = decorr->position;
  uint32_t base = position;
  for (uint32_t b = 0; b < kBands; ++b) {
    const uint32_t m1 = ngcs_decorr_delay_1[b], m2 = ngcs_decorr_delay_2[b], m3 = ngcs_decorr_delay_3[b];
    d0[b] = add(a_at(base + m1), b_at(base + m2));
    d1[b] = add(a_at(base + m3), b_at(base + m1));
    d2[b] = add(a_at(base + m2), b_at(base + m3));
    base += ngcs_decorr_segment_length[b];
    if (base >= kRing) base -= kRing;
  }
  // Every band's window moves back by one entry; the freed entry (its
  // neighbour's oldest) takes this slot's residuals.
  const uint32_t next = position == 0 ? kRing - 1 : position - 1;
  decorr->position = next;
  // Example: from position 0 the start moves to 790. Band 0 writes there, and band 1 writes at 790
  // + 31 - 791 = 30, the entry that was band 0's oldest.
  base = next;
  for (uint32_t b = 0; b < kBands; ++b) {
    const float entry[4] = {res_a[b].re, res_b[b].re, res_a[b].im, res_b[b].im};
    std::memcpy(decorr->ring[base], entry, sizeof entry);
    // Repeats the first entries behind the ring's end so that reads need no wrap. A read at 780 +
    // 30 = 810 finds the copy of entry 19. The mirror must be at least as long as the largest lag,
    // 30.
    if (base < VEK_NGCS_DECORR_MIRROR) std::memcpy(decorr->ring[kRing + base], entry, sizeof entry);
    base += ngcs_decorr_segment_length[b];
    if (base >= kRing) base -= kRing;
  }
}

void VEK_CPDP_PVT_ngcs_diffuse_run(ngcs_decorr_state* decorr, zyl_cplx* const* outputs, zyl_cplx* work,
                                   const float* mix_gains, uint32_t column_count, uint32_t out_count,
                                   const uint32_t* partition_ends) {
  // With two columns the residuals are mixed directly and the delay ring neither advances nor
  // takes new samples.
  if (column_count >= 3) VEK_CPDP_PVT_calc_hcqmf_3ch_decorr(decorr, work);
  switch (column_count) {
    case 2: return mix_columns<2>(outputs, work, mix_gains, out_count, partition_ends);
    case 4: return mix_columns<4>(outputs, work, mix_gains, out_count, partition_ends);
    case 5: return mix_columns<5>(outputs, work, mix_gains, out_count, partition_ends);
    default: return;  // no configuration has another count
  }
}

// The order of the steps matters: centre spread and phase turns act on the panned component, and
// the residuals are added afterwards without being spread or turned.
void VEK_CPDP_PVT_ngcs_upmixer_process(ngcs_upmixer_state* state, const uint32_t* partition_ends,
                                       const ngcs_upmixer_config* config, const ngcs_stage_gains* gains,
                                       uint32_t spread_low, uint32_t spread_all, const zyl_cplx* copy_a,
                                       const zyl_cplx* copy_b, zyl_cplx* const* outputs, void* scratch) {
  zyl_cplx* work = align_up<zyl_cplx>(scratch, 32);
  const ngcs_separation_terms& t = gains->separation;
  VEK_CPDP_PVT_ngcs_separate_apply_gains(outputs, work, copy_a, copy_b, t.gain_a, t.gain_b, t.residual, t.pair,
                                         config->out_count, kPartitions, partition_ends);
  if (config->centre_spread != nullptr)
    VEK_CPDP_PVT_ngcs_centre_spread_run(config->centre_spread, outputs, partition_ends, spread_low, spread_all);
  VEK_CPDP_PVT_ngcs_phase_shifter_run(outputs, config->out_count, config->phase_turns);
  VEK_CPDP_PVT_ngcs_diffuse_run(&state->decorr, outputs, work, gains->mix_gains, gains->column_count,
                                config->out_count, gains->per_partition != 0 ? partition_ends : nullptr);
}

// Processes one block in place. info must be the one used to size and initialise the handle and
// scratch, and its counts must cover the plan's stages, outputs, channels and temporaries.
void VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan* plan,
                               const uint32_t* partition_ends, const ngcs_tuning* tuning,
                               const ngcs_memory_info* info, uint32_t spread_low, uint32_t spread_all,
                               uint32_t decorr_switch, uint32_t gain_table_switch, void* scratch) {
  // While decorrelation is off the delay rings stand still, so their content would be outdated
  // when it is switched on again. Any change of value clears the statistics as well as the rings.
  if (decorr_switch != handle->last_decorr_switch) {
    handle->last_decorr_switch = decorr_switch;
    VEK_CPDP_PVT_ngcs_reset(handle, info);
  }
  // Without slots there is nothing to measure or write.
  if (buffer->slots == 0) {
    buffer->channels = plan->out_channels;
    return;
  }
  const DriverScratch d = carve_driver_scratch(scratch, info);
  const auto channel = [&](const ngcs_upmix_stage& st, uint32_t position) { return st.channel_map[position]; };
  for (uint32_t i = 0; i < plan->stage_count; ++i) {
    const ngcs_upmix_stage& st = plan->stages[i];
    // Every stage is measured before the slot loop changes the buffer. This fits the held-back
    // sums, which keep a signal channel's old content in place until the last stage that reads it
    // has copied it.
    d.gains[i] = VEK_CPDP_PVT_ngcs_upmixer_configure(
        handle->stages[i], tuning, partition_ends, st.config, decorr_switch, 1, gain_table_switch,
        buffer->channel_table[channel(st, st.input_a)], buffer->channel_table[channel(st, st.input_b)],
        kSlotsPerBlock, d.records + i * d.record_bytes);
  }

  for (uint32_t s = 0; s < buffer->slots; ++s) {
    for (uint32_t ch = 0; ch < plan->out_channels; ++ch) {
      d.channel_slots[ch] = buffer->channel_table[ch][s];
      d.holds_signal[ch] = ch < plan->in_channels ? 1u : 0u;
      d.reads_pending[ch] = 0;
    }
    for (uint32_t i = 0; i < plan->stage_count; ++i) {
      const ngcs_upmix_stage& st = plan->stages[i];
      ++d.reads_pending[channel(st, st.input_a)];
      ++d.reads_pending[channel(st, st.input_b)];
    }
    Temporaries temps(d, info->temp_buffers);
    for (uint32_t i = 0; i < plan->stage_count; ++i) {
      const ngcs_upmix_stage& st = plan->stages[i];
      const zyl_cplx* copies[2] = {nullptr, nullptr};
      for (uint32_t j = 0; j < st.config->out_count; ++j) {
        const uint32_t ch = st.channel_map[j];
        zyl_cplx* own = d.channel_slots[ch];
        // Both input positions must differ and lie below out_count, because the copies are made
        // while walking the outputs. Once copied, the channel's own slot is free to take the
        // stage's output, which replaces the input.
        if (j == st.input_a || j == st.input_b) {
          zyl_cplx* copy = temps.take(-1);
          std::memcpy(copy, own, kBands * sizeof(zyl_cplx));
          copies[j == st.input_a ? 0 : 1] = copy;
          --d.reads_pending[ch];
          d.outputs[j] = own;
        } else if (d.holds_signal[ch] != 0) {
          d.outputs[j] = temps.take(static_cast<int32_t>(ch));
        } else {
          // The channel has no signal yet, so the stage can write into it directly. The flag makes
          // later stages add to it.
          d.outputs[j] = own;
          d.holds_signal[ch] = 1;
        }
      }
      VEK_CPDP_PVT_ngcs_upmixer_process(handle->stages[i], partition_ends, st.config, d.gains[i], spread_low,
                                        spread_all, copies[0], copies[1], d.outputs, d.work);
      temps.release();
    }
    if (plan->output_gain != 1.0f)
      for (uint32_t ch = 0; ch < plan->out_channels; ++ch) {
        // Channels that were neither input nor written by a stage are skipped, so their slots keep
        // whatever the buffer held.
        if (d.holds_signal[ch] == 0) continue;
        zyl_cplx* y = d.channel_slots[ch];
        for (uint32_t b = 0; b < kBands; ++b) y[b] = {plan->output_gain * y[b].re, plan->output_gain * y[b].im};
      }
  }
  buffer->channels = plan->out_channels;
}

}  // extern "C"
