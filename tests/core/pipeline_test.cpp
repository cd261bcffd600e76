// The front half of the block pipeline, run through prepare and process. The
// program links with the pipeline's entry, its hand-off to the back half and
// every module it calls wrapped (-Wl,--wrap): each wrapper logs the call and
// its arguments and then runs the real function, so the tests see which
// modules run in which order, with which arguments, and what the block record
// holds when the band path hands it on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "block_pipeline.h"
#include "core_state.h"
#include "driver_test_support.h"
#include "test_buffers.h"
#include "upmix_modes.h"
#include "vek/vek_cpdp_band.h"

namespace {

using Bands = std::vector<std::vector<std::vector<zyl_cplx>>>;  // [channel][slot][band]

// Copies the samples themselves, because the modules that run later change the buffer in place and
// its memory is not kept after the block. Each slot contributes b->bands values.
Bands copy_bands(const clvec_buffer* b) {
  Bands out(b->channels);
  for (uint32_t c = 0; c < b->channels; ++c)
    for (uint32_t s = 0; s < b->slots; ++s)
      out[c].emplace_back(b->channel_table[c][s], b->channel_table[c][s] + b->bands);
  return out;
}

// Copies 20 values of every row, whatever number of partitions the rate uses, so a test can
// compare whole rows.
std::vector<std::vector<float>> copy_rows(const vek_cpdp_partition_levels* r) {
  std::vector<std::vector<float>> rows;
  for (uint32_t c = 0; c < r->channels; ++c) rows.emplace_back(r->rows[c], r->rows[c] + 20);
  return rows;
}

// What the back half received.
struct Handoff {
  vek::core::BlockHandoff record;  // pointers inside it are not valid afterwards
  // upper and input_copy stay empty when the block has no such buffer, and levels below does when
  // no partition levels were made. Tests use emptiness as the sign that a part was absent.
  Bands main, upper, input_copy;
  std::vector<std::vector<float>> levels;
};

struct Q2le {
  // All twelve entries are kept, including those beyond the block's channel count, so the tests
  // pin down the filler values too.
  uint32_t map[12];
  uint32_t channels;
  float offset_a, offset_b;
  // True when the gains record lies directly behind the levels record in memory. The leveler gets
  // one pointer and reads the gains as l[1], so this adjacency is a rule of the block's data.
  bool gains_follow_levels;
};

struct Leveler {
  float time_base, target_step, extra_boost, gain_floor, volume_offset;
  uint32_t noise_handling, level_channels;
  // Here the check is that the record behind the levels has rows of its own, since the leveler's
  // entry has no separate argument for the gains.
  bool gains_follow_levels;
};

struct Mixer {
  uint32_t n_in, n_out;
  // Kept as an address: the tests ask which table was chosen, not whether its numbers agree.
  const float* matrix;
};

// Everything the wrappers saw since the last clear.
struct Log {
  // Module names in the order of their calls. Resets and set-ups are counted in fields of their
  // own and do not appear here, so the expected lists name processing steps alone.
  std::vector<std::string> order;
  std::vector<Bands> entry_main, entry_upper;
  std::vector<Handoff> handoffs;
  std::vector<const ngcs_upmix_plan*> ngcs_plans;
  std::vector<uint32_t> ngcs_args;  // spread_low, spread_all, decorr, gain_table per call
  std::vector<uint32_t> ltrt3d_out;
  int ltrt3d_resets = 0;
  int ngcs_resets = 0;
  std::vector<uint32_t> extraction_masks;
  std::vector<uint32_t> extraction_channels;
  std::vector<Q2le> q2le;
  std::vector<float> boosts;
  std::vector<std::pair<float, float>> de_steering;  // {-2, -2} for null pointers
  std::vector<Leveler> leveler;
  int leveler_inits = 0;
  std::vector<std::pair<float, float>> legq;  // offset, threshold
  std::vector<Mixer> mixers;
  // Replacements written after the real function ran.
  bool classifier_weights = false;
  // Used when classifier_weights is set: they replace what the classifier wrote, so the steering
  // tests work with known numbers instead of what noise happens to produce.
  float weights[7] = {};
  bool leveler_rewrites = false;
  float new_offset = 0.0f, new_attenuation = 0.0f, new_scale = 1.0f;
  // Also switches the replacements off again. A test that wants them must set classifier_weights
  // or leveler_rewrites after clear, never before it.
  void clear() { *this = Log(); }
  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& s : order) n += s == name ? 1 : 0;
    return n;
  }
};

// Shared by the wrappers, which have C signatures and no room for a context argument, and by the
// tests. It survives from one test to the next, so a test that reads it clears it first, usually
// after the core is set up and before the first block.
Log g_log;

}  // namespace

extern "C" {
// With --wrap, a call of the plain name lands in the __wrap_ function, and the __real_ name
// resolves to the module itself. C linkage carries no argument types, so the linker would not
// notice if one of these declarations drifted from the module's signature; they must be kept in
// step by hand.
void __real_cqmf_process_channels(vek_cpdp_process_output*, vek_cpdp_state*, vek_cpdp_planar_buffer*,
                                  clvec_buffer*, clvec_buffer*, uint32_t, const vek_cpdp_pcm_buffer*, uint32_t,
                                  void*);
void __wrap_cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                  vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                  uint32_t format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                  void* scratch) {
  // The copies are taken before the real call, because the pipeline works on these buffers in
  // place. They are the reference that the outputs at the hand-off are compared with.
  g_log.entry_main.push_back(copy_bands(main));
  // An empty entry is stored when there are no upper bands, so entry_main and entry_upper keep the
  // same index for the same block.
  g_log.entry_upper.push_back(upper != nullptr ? copy_bands(upper) : Bands{});
  __real_cqmf_process_channels(result, state, planar, main, upper, format, output, legacy, scratch);
}

void __real_cqmf_finish_block(vek::core::BlockHandoff*);
void __wrap_cqmf_finish_block(vek::core::BlockHandoff* h) {
  g_log.order.push_back("finish");
  // The record is copied shallowly: its numbers and flags stay usable, while the bands, rows and
  // input copy are duplicated beside it before the back half can change them.
  Handoff c{*h, copy_bands(&h->block.main), {}, {}, {}};
  if (h->block.upper != nullptr) c.upper = copy_bands(h->block.upper);
  if (h->input_copy != nullptr) c.input_copy = copy_bands(h->input_copy);
  if (h->levels != nullptr) c.levels = copy_rows(h->levels);
  g_log.handoffs.push_back(c);
  __real_cqmf_finish_block(h);
}

uint32_t __real_VEK_CPDP_PVT_mi_vek_process(mi_vek_state*, const clvec_buffer*, mi_vek_steering_weights*, void*);
uint32_t __wrap_VEK_CPDP_PVT_mi_vek_process(mi_vek_state* s, const clvec_buffer* in, mi_vek_steering_weights* out,
                                            void* scratch) {
  g_log.order.push_back("classifier");
  const uint32_t r = __real_VEK_CPDP_PVT_mi_vek_process(s, in, out, scratch);
  // The weights are replaced after the real classifier has run and before the pipeline reads them,
  // so modules later in the same block and the result words both see the test's values.
  if (g_log.classifier_weights) std::memcpy(out->w, g_log.weights, sizeof g_log.weights);
  return r;
}

void __real_VEK_CPDP_PVT_ngcs_process(ngcs_handle*, clvec_buffer*, const ngcs_upmix_plan*, const uint32_t*,
                                      const ngcs_tuning*, const ngcs_memory_info*, uint32_t, uint32_t, uint32_t,
                                      uint32_t, void*);
void __wrap_VEK_CPDP_PVT_ngcs_process(ngcs_handle* h, clvec_buffer* b, const ngcs_upmix_plan* plan,
                                      const uint32_t* ends, const ngcs_tuning* t, const ngcs_memory_info* info,
                                      uint32_t a, uint32_t spread, uint32_t decorr, uint32_t steering, void* sc) {
  g_log.order.push_back("upmix");
  g_log.ngcs_plans.push_back(plan);
  // Four entries are appended per call, so a test of one block can compare the whole vector with a
  // list of four.
  g_log.ngcs_args.insert(g_log.ngcs_args.end(), {a, spread, decorr, steering});
  __real_VEK_CPDP_PVT_ngcs_process(h, b, plan, ends, t, info, a, spread, decorr, steering, sc);
}

void __real_VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state*, clvec_buffer*, const ltrt3d_upmix_plan*,
                                             const uint32_t*, uint32_t, void*);
void __wrap_VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state* s, clvec_buffer* b, const ltrt3d_upmix_plan* p,
                                             const uint32_t* ends, uint32_t out, void* sc) {
  // Both upmixers log the same name, because the gate tests care about the place in the order.
  // Which of them ran shows in ngcs_plans and ltrt3d_out.
  g_log.order.push_back("upmix");
  g_log.ltrt3d_out.push_back(out);
  __real_VEK_CPDP_PVT_ltrt3d_cqmf_process(s, b, p, ends, out, sc);
}

void __real_VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state*);
void __real_VEK_CPDP_PVT_ngcs_reset(ngcs_handle*, const ngcs_memory_info*);
void __wrap_VEK_CPDP_PVT_ngcs_reset(ngcs_handle* h, const ngcs_memory_info* info) {
  // Counted outside the order list. Telling a block that clears the upmixers from one that keeps
  // its plan takes just this number.
  ++g_log.ngcs_resets;
  __real_VEK_CPDP_PVT_ngcs_reset(h, info);
}

void __wrap_VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state* s) {
  ++g_log.ltrt3d_resets;
  __real_VEK_CPDP_PVT_ltrt3d_cqmf_reset(s);
}

clvec_buffer* __real_VEK_CPDP_PVT_bass_extraction_process(clvec_buffer*, const float*, uint32_t, uint32_t);
clvec_buffer* __wrap_VEK_CPDP_PVT_bass_extraction_process(clvec_buffer* b, const float* w, uint32_t mask,
                                                          uint32_t destination) {
  g_log.order.push_back("extraction");
  g_log.extraction_masks.push_back(mask);
  // The channel count is taken before the real call: the destination, channel 3, must already
  // exist in the buffer that is handed in, even for a mono input.
  g_log.extraction_channels.push_back(b->channels);
  EXPECT_EQ(destination, 3u);
  return __real_VEK_CPDP_PVT_bass_extraction_process(b, w, mask, destination);
}

void __real_VEK_CPDP_PVT_q2le_process(const clvec_buffer*, uint64_t, const uint32_t*, const uint32_t*,
                                      vek_cpdp_partition_levels*, vek_cpdp_partition_levels*, float, float);
void __wrap_VEK_CPDP_PVT_q2le_process(const clvec_buffer* in, uint64_t unused, const uint32_t* ends,
                                      const uint32_t* map, vek_cpdp_partition_levels* levels,
                                      vek_cpdp_partition_levels* gains, float a, float b) {
  g_log.order.push_back("levels");
  Q2le q{};
  // Reads twelve entries whatever the block's channel count, so the pipeline must always hand over
  // a map of full length.
  std::memcpy(q.map, map, sizeof q.map);
  q.channels = levels->channels;
  q.offset_a = a;
  q.offset_b = b;
  // Compares addresses before the real call; the values in the two records play no part in it.
  q.gains_follow_levels = gains == levels + 1;
  g_log.q2le.push_back(q);
  __real_VEK_CPDP_PVT_q2le_process(in, unused, ends, map, levels, gains, a, b);
}

void __real_VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state*, uint32_t,
                                                     vek_cpdp_partition_levels*, vek_cpdp_partition_levels*,
                                                     int32_t*, float, float);
void __wrap_VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state* s, uint32_t mode,
                                                     vek_cpdp_partition_levels* l, vek_cpdp_partition_levels* g,
                                                     int32_t* vis, float offset, float boost) {
  g_log.order.push_back("surround compressor");
  g_log.boosts.push_back(boost);
  // An expectation inside a wrapper counts against whichever test is running, so the mode is
  // checked on every call without each test asking for it.
  EXPECT_EQ(mode, 1u);
  __real_VEK_CPDP_PVT_surround_compressor_process(s, mode, l, g, vis, offset, boost);
}

void __real_VEK_CPDP_PVT_rs_process(rs_state*, vek_cpdp_partition_levels*, vek_cpdp_partition_levels*);
void __wrap_VEK_CPDP_PVT_rs_process(rs_state* s, vek_cpdp_partition_levels* l, vek_cpdp_partition_levels* g) {
  g_log.order.push_back("rs");
  __real_VEK_CPDP_PVT_rs_process(s, l, g);
}

void __real_VEK_CPDP_PVT_de_process(vek_cpdp_de_state*, int32_t, const float*, const float*,
                                    vek_cpdp_partition_levels*, vek_cpdp_partition_levels*, float*, int32_t*, float,
                                    float);
void __wrap_VEK_CPDP_PVT_de_process(vek_cpdp_de_state* s, int32_t amount, const float* speech, const float* second,
                                    vek_cpdp_partition_levels* l, vek_cpdp_partition_levels* g, float* out,
                                    int32_t* vis, float ducking, float offset) {
  g_log.order.push_back("dialogue enhancer");
  // A null pointer is logged as -2, which none of the weights used with steering takes, so a
  // missing weight cannot be mistaken for a weight of 0.
  g_log.de_steering.emplace_back(speech != nullptr ? *speech : -2.0f, second != nullptr ? *second : -2.0f);
  __real_VEK_CPDP_PVT_de_process(s, amount, speech, second, l, g, out, vis, ducking, offset);
}

vek_cpdp_volume_and_ieq_state* __real_VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning*, uint32_t,
                                                                       uint32_t, void*);
vek_cpdp_volume_and_ieq_state* __wrap_VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning* t, uint32_t r,
                                                                       uint32_t p, void* m) {
  // The leveler is first set up inside the first processed block, so the log must be cleared
  // before that block if its set-up is to be counted.
  ++g_log.leveler_inits;
  return __real_VEK_CPDP_PVT_volume_and_ieq_init(t, r, p, m);
}

void __real_vek_cpdp_volume_and_ieq_process(const vek_cpdp_sysgains_params*, vek_cpdp_leveler_settings*,
                                            vek_cpdp_volume_and_ieq_state*, const volume_and_ieq_tuning*,
                                            const ieq_preset*, const float*, const uint32_t*, float*,
                                            vek_cpdp_partition_levels*, int32_t*, float*, float*, void*, uint32_t,
                                            float*, float, float, float, float);
void __wrap_vek_cpdp_volume_and_ieq_process(const vek_cpdp_sysgains_params* gains, vek_cpdp_leveler_settings* set,
                                            vek_cpdp_volume_and_ieq_state* state, const volume_and_ieq_tuning* t,
                                            const ieq_preset* preset, const float* weights,
                                            const uint32_t* switches, float* wide, vek_cpdp_partition_levels* l,
                                            int32_t* report, float* offset, float* attenuation, void* scratch,
                                            uint32_t noise, float* scale, float time_base, float step, float boost,
                                            float floor_term) {
  g_log.order.push_back("leveler");
  // *offset is read before the real call because the leveler writes its own result to the same
  // place. The logged value is therefore the volume offset that the pipeline passed in.
  g_log.leveler.push_back(
      {time_base, step, boost, floor_term, *offset, noise, l->channels, l[1].rows != l[0].rows});
  __real_vek_cpdp_volume_and_ieq_process(gains, set, state, t, preset, weights, switches, wide, l, report, offset,
                                         attenuation, scratch, noise, scale, time_base, step, boost, floor_term);
  // The three outputs are overwritten after the real leveler ran, which lets a test follow known
  // numbers through the pipeline's later sums without modelling the leveler itself.
  if (g_log.leveler_rewrites) {
    *offset = g_log.new_offset;
    *attenuation = g_log.new_attenuation;
    *scale = g_log.new_scale;
  }
}

void __real_VEK_CPDP_PVT_legq_process(const vek_cpdp_partition_levels*, const vek_cpdp_partition_levels*,
                                      const uint32_t*, const uint32_t*, clvec_buffer*, float, float);
void __wrap_VEK_CPDP_PVT_legq_process(const vek_cpdp_partition_levels* l, const vek_cpdp_partition_levels* g,
                                      const uint32_t* map, const uint32_t* ends, clvec_buffer* b, float offset,
                                      float threshold) {
  g_log.order.push_back("band gains");
  g_log.legq.emplace_back(offset, threshold);
  __real_VEK_CPDP_PVT_legq_process(l, g, map, ends, b, offset, threshold);
}

clvec_buffer_mixer_coefs* __real_VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(uint32_t, uint32_t, const float*,
                                                                                void*);
clvec_buffer_mixer_coefs* __wrap_VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(uint32_t n_in, uint32_t n_out,
                                                                                const float* m, void* memory) {
  // Logs the matrix address and its dimensions when the coefficients are set up. No entry for a
  // block means that no upper bands were mixed to a new layout.
  g_log.mixers.push_back({n_in, n_out, m});
  return __real_VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(n_in, n_out, m, memory);
}
}  // extern "C"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::Pcm;

const vek_cpdp_init_info kInfo48 = make_info(48000, 1, 1, 0, true, 12);
// At this rate the block also has upper bands, so the upmix matrices come into play; the same
// output mode at 48 kHz expects no mixer at all.
const vek_cpdp_init_info kInfo96 = make_info(96000, 1, 1, 0, true, 12);

// Picks one plain layout per channel count. From the low digit up, a word holds the total, the
// ear-level channels, the LFE and the heights: 0x217a is 10 = 7 + 1 + 2. Eight and ten channels
// also have height layouts, 0x2158 and 0x415a, so tests of those pass their word themselves.
uint32_t format_of(uint32_t channels) {
  switch (channels) {
    case 1: return 0x11;
    case 2: return 0x22;
    case 6: return 0x156;
    case 8: return 0x178;
    case 10: return 0x217a;
    default: return 0x417c;
  }
}

// Blocks of noise at the given level through prepare and process, one block
// per call; fails the test when prepare refuses.
void run(Driver& d, uint32_t channels, uint32_t format, uint32_t blocks = 1, float level = 0.1f,
         const int64_t* steering = nullptr) {
  const uint32_t n = d.block_samples();
  // The seed runs on across calls, so no two channels or blocks share their noise. A channel
  // routed to the wrong place then shows up as an error instead of matching by chance.
  static uint32_t seed = 1;
  for (uint32_t b = 0; b < blocks; ++b) {
    std::vector<std::vector<float>> x;
    for (uint32_t c = 0; c < channels; ++c) {
      x.push_back(vek::test::random_floats(n, seed++));
      for (float& v : x.back()) v *= level;
    }
    Pcm pcm = vek::test::float_pcm(x);
    // Twelve channels, the largest layout in use, so the output is wide enough whatever the upmix
    // produces.
    FloatOutput out(12, n);
    // prepare returns 0 when it refuses a block. The assertion leaves this helper alone and not
    // the calling test, which is why the callers also check the number of logged blocks where they
    // depend on it.
    ASSERT_NE(d.prepare(1, pcm.desc(), format, steering), 0u);
    d.process(out.desc());
    ASSERT_TRUE(out.intact());
  }
  ASSERT_TRUE(d.scratch_guard_intact());
}

// A format word prepare refuses (its fields do not add up to its total, or it
// names a layout the core does not take) reaches the pipeline only through the
// state: the block is prepared with the plain layout of its channel count and
// the word then replaces the recorded one, so that the pipeline's own guards
// for such words stay tested.
void run_refused(Driver& d, uint32_t channels, uint32_t format) {
  Pcm pcm = vek::test::float_pcm(vek::test::noise(channels, d.block_samples(), 7, 0.1f));
  // Shows first that the word really is refused. If prepare ever accepts it, this fails and tells
  // the maintainer that the detour through the state is no longer needed.
  ASSERT_EQ(d.prepare(1, pcm.desc(), format), 0u);
  ASSERT_NE(d.prepare(1, pcm.desc(), format_of(channels)), 0u);
  // Must stand between prepare and process: prepare records its own format here, and process reads
  // it.
  d->input_format = format;
  FloatOutput out(12, d.block_samples());
  d.process(out.desc());
  ASSERT_TRUE(out.intact());
  ASSERT_TRUE(d.scratch_guard_intact());
}

// The reference points into a growing vector, so it is valid until the next processed block or
// clear. At least one block must have been run before.
const Handoff& last_handoff() { return g_log.handoffs.back(); }

// Splits x into a whole part and f in [0, 1), evaluates the cubic in f and scales by the whole
// power. The three coefficients add up to exactly 1, so the cubic runs from 1 to 2 and the pieces
// join without a step at whole numbers.
double cubic_pow2(double x) {
  const double n = std::floor(x), f = x - n;
  return (1.0 + 0.686279296875 * f + 0.25482177734375 * f * f + 0.05889892578125 * f * f * f) *
         std::ldexp(1.0, static_cast<int>(n));
}

// |a - g b| over every value, relative to the largest |g b|.
double relative_error(const std::vector<zyl_cplx>& a, const std::vector<zyl_cplx>& b, double g, uint32_t from = 0,
                      uint32_t to = 1000) {
  // The tiny starting peak avoids a division by zero when the reference is silent; a value that is
  // not silent then gives an enormous error and fails as it should.
  double err = 0.0, peak = 1e-30;
  // The default upper limit is larger than a slot, so it means the whole slot; b must be at least
  // as long as the compared part of a.
  for (uint32_t k = from; k < std::min<size_t>(to, a.size()); ++k) {
    err = std::max(
        {err, std::fabs(double{a[k].re} - g * double{b[k].re}), std::fabs(double{a[k].im} - g * double{b[k].im})});
    peak = std::max({peak, std::fabs(g * double{b[k].re}), std::fabs(g * double{b[k].im})});
  }
  return err / peak;
}

// Compares with ==, so -0.0 counts as zero and NaN does not. A start at or past the end gives
// true.
bool all_zero(const std::vector<zyl_cplx>& v, uint32_t from = 0) {
  for (size_t k = from; k < v.size(); ++k)
    if (v[k].re != 0.0f || v[k].im != 0.0f) return false;
  return true;
}

// ---- the upmix plan ---------------------------------------------------------------

std::string mode_name(const vek_upmix_mode* m) {
  // Plans are told apart by address. The list macro supplies the steering plans, so a plan added
  // there is named without a change here, while the decoder's layouts are entered by hand.
  static const std::map<const vek_upmix_mode*, std::string> names = {
#define NAME(n) {&VEK_CPDP_PVT_VEK_UPMIX_MODE_##n, #n},
      VEK_NGCS_UPMIX_PLANS(NAME)
#undef NAME
      {&VEK_UPMIX_MODE_STEREO_TO_5D1D2_GAMING, "5D1D2_GAMING"},
      {&VEK_UPMIX_MODE_STEREO_TO_5D1D4_GAMING, "5D1D4_GAMING"},
      {&VEK_UPMIX_MODE_STEREO_TO_7D1D2_GAMING, "7D1D2_GAMING"},
      {&VEK_UPMIX_MODE_STEREO_TO_7D1D4_GAMING, "7D1D4_GAMING"},
      {nullptr, "none"}};
  // An address outside the table becomes "unknown", which no expectation contains, so the
  // comparison fails with a readable message instead of a bare pointer.
  auto it = names.find(m);
  return it == names.end() ? "unknown" : it->second;
}

// "none" stands for no matrix, which is the answer both when nothing is up-mixed and when a plan
// keeps the layout it was given.
std::string matrix_name(const float* m) {
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX) return "STEREO_TO_5D1DX";
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX) return "STEREO_TO_7D1DX";
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_5D1D2) return "5D1_TO_5D1D2";
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX) return "5D1_TO_7D1DX";
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2) return "7D1_TO_5D1D2";
  if (m == VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_7D1D2) return "7D1_TO_7D1D2";
  return m == nullptr ? "none" : "unknown";
}

struct Expected {
  std::string plan, matrix;
  uint32_t target, inputs;
};

// The plan rules written out by layout names: the decoder's gaming layouts
// for stereo, else the output mode's target from the ear-level layout, the
// same ear-level layout only before a virtualizer, 7.1 never down to 5.1, and
// the centre-keeping twin of the 5.1 and 7.1 plans with the dialogue enhancer.
Expected expected_plan(uint32_t format, uint32_t mode, bool surround, bool ltrt3d, uint32_t ltrt3d_mode, bool de) {
  const Expected none = {"none", "none", 0, 0};
  if (!surround && !ltrt3d) return none;
  // For 0x217a this gives 7 ear-level channels and 2 heights. The LFE digit in between does not
  // matter to the choice of plan.
  const uint32_t ear = (format >> 4) & 0xF, heights = format >> 12;
  // The Lt/Rt 3D decoder goes first and does not fall back: with it enabled, an input other than
  // stereo or a decoder mode of 0 gives no plan, even if the surround decoder is on as well.
  if (ltrt3d) {
    if (format != 0x22 || ltrt3d_mode == 0) return none;
    return ltrt3d_mode == 1 ? Expected{"5D1D2_GAMING", "none", 0x2158, 0} : Expected{"7D1D4_GAMING", "none", 0x417c, 0};
  }
  // Inputs that already have heights are left as they are, and so is mono, whose ear-level digit
  // is 1.
  if (heights != 0 || (ear != 2 && ear != 5 && ear != 7)) return none;
  // Modes 8 to 11 and those from 14 up; 12 and 13 have height targets like 14 and 15 but do not
  // count as virtualized.
  const bool virtualized = (mode >= 8 && mode <= 11) || mode >= 14;
  const std::map<uint32_t, uint32_t> targets = {{3, 0x156},  {4, 0x156},  {5, 0x178},  {6, 0x2158},
                                                {12, 0x2158}, {7, 0x217a}, {13, 0x217a}, {11, 0x2158},
                                                {14, 0x2158}, {15, 0x217a}};
  uint32_t target = 0;
  // These modes have no fixed target: they follow the input, so 7.1 stays 7.1 and the narrower
  // layouts go to 5.1. Mode 9 does the same with two heights added.
  if (mode == 8 || mode == 10) target = ear == 7 ? 0x178 : 0x156;
  if (mode == 9) target = ear == 7 ? 0x217a : 0x2158;
  if (targets.count(mode) != 0) target = targets.at(mode);
  // Modes 0, 1 and 2 appear in none of the rules above and therefore leave the layout alone.
  if (target == 0) return none;
  const bool five_target = target == 0x156 || target == 0x2158;
  const std::map<uint32_t, std::string> out = {{0x156, "5CH1"}, {0x178, "7CH1"}, {0x2158, "5D1D2"}, {0x217a, "7D1D2"}};
  // Just the plain 5.1 target is ruled out. 7.1 to 5.1.2 has a plan, because it adds heights.
  if (ear == 7 && target == 0x156) return none;
  const bool same_layout = (ear == 5 && target == 0x156) || (ear == 7 && target == 0x178);
  // With modes 3 to 5 a 5.1 input whose target is 5.1 gets nothing, whereas modes 8 and 10 run a
  // plan that keeps the layout.
  if (same_layout && !virtualized) return none;
  const std::string in = ear == 2 ? "STEREO" : (ear == 5 ? "5CH1" : "7CH1");
  // The suffix depends on the input having a centre channel of its own, so stereo inputs keep the
  // plain plan whether or not the dialogue enhancer is on.
  Expected e{in + "_TO_" + out.at(target) + (de && ear != 2 ? "_CC" : ""), "none", target, 0};
  // The matrix for stereo depends on the ear-level part of the target alone: 5.1 and 5.1.2 share
  // one table, 7.1 and 7.1.2 the other. A plan that keeps its layout gets no matrix, since its
  // upper bands already fit.
  if (ear == 2) e = {e.plan, five_target ? "STEREO_TO_5D1DX" : "STEREO_TO_7D1DX", target, 2};
  if (ear == 5 && !same_layout) e = {e.plan, target == 0x2158 ? "5D1_TO_5D1D2" : "5D1_TO_7D1DX", target, 6};
  if (ear == 7 && !same_layout) e = {e.plan, target == 0x2158 ? "7D1_TO_5D1D2" : "7D1_TO_7D1D2", target, 8};
  return e;
}

TEST(UpmixPlan, EveryInputLayoutUnderEveryUpmixerSetting) {
  vek::test::Core core(kInfo48);
  vek_cpdp_state* s = core.get();
  int plans = 0;
  for (uint32_t format : {0x11u, 0x22u, 0x156u, 0x178u, 0x2158u, 0x217au, 0x415au, 0x417cu, 0x0u})
    for (uint32_t mode = 0; mode < 16; ++mode)
      for (uint32_t switches = 0; switches < 16; ++switches) {
        const bool surround = (switches & 1) != 0, ltrt3d = (switches & 2) != 0, de = (switches & 4) != 0;
        for (uint32_t ltrt3d_mode = 0; ltrt3d_mode < 3; ++ltrt3d_mode) {
          // Writes the effective settings directly, without setters or prepare, because
          // choose_upmix reads them from the state. This keeps a sweep over thousands of
          // combinations cheap and free of audio.
          s->surround_decoder_enable_eff = surround ? 1 : 0;
          s->ltrt3d_enable_eff = ltrt3d ? 1 : 0;
          s->ltrt3d_mode_eff = ltrt3d_mode;
          s->de_enable_eff = de ? 1 : 0;
          s->output_mode_eff = mode;
          const vek::core::UpmixChoice got = vek::core::choose_upmix(*s, format);
          const Expected want = expected_plan(format, mode, surround, ltrt3d, ltrt3d_mode, de);
          SCOPED_TRACE("format " + std::to_string(format) + " mode " + std::to_string(mode) + " switches " +
                       std::to_string(switches) + " decoder mode " + std::to_string(ltrt3d_mode));
          ASSERT_EQ(mode_name(got.mode), want.plan);
          ASSERT_EQ(matrix_name(got.matrix), want.matrix);
          ASSERT_EQ(got.target, want.target);
          ASSERT_EQ(got.matrix_inputs, want.inputs);
          if (got.mode != nullptr) {
            ++plans;
            // Exactly one of the two pointers is set in a mode record; the check below relies on
            // it when it picks the channel count.
            ASSERT_TRUE((got.mode->ngcs_plan == nullptr) != (got.mode->ltrt3d_plan == nullptr));
            // A plan produces its target layout.
            const uint32_t out = got.mode->ngcs_plan != nullptr ? got.mode->ngcs_plan->out_channels
                                                                : got.mode->ltrt3d_plan->out_count;
            // The low digit of the format word is the total channel count, so a target of 0x217a
            // needs a plan with 10 outputs.
            ASSERT_EQ(out, got.target & 0xF);
            if (got.mode->ngcs_plan != nullptr) { ASSERT_EQ(got.mode->ngcs_plan->in_channels, format & 0xF); }
          }
        }
      }
  // Guards the sweep itself: if the settings stopped reaching the choice, both sides could agree
  // on no plan everywhere and the loop would pass without testing anything.
  EXPECT_GT(plans, 100);
}

// The cases the plan choice was written for, through process: what runs and
// what layout the block has afterwards.
TEST(UpmixPlan, RunsThePlansUpmixerAndUpMixesTheUpperBands) {
  struct Row {
    const char* what;
    vek_cpdp_init_info info;
    uint32_t channels, mode;
    bool ltrt3d, de;
    uint32_t ltrt3d_mode;
    const ngcs_upmix_plan* plan;  // or none
    uint32_t ltrt3d_out;          // or 0
    uint32_t format, channels_after, mask;
    const float* matrix;
    uint32_t matrix_in, matrix_out;
  };
  // A silent mask of 0x8 marks channel 3, the LFE, which a stereo source cannot fill. The 5.1 and
  // 7.1 inputs bring their own LFE and end with a mask of 0. The Lt/Rt 3D rows expect no matrix,
  // not even at 96 kHz.
  const Row rows[] = {
      {"stereo, mode 1", kInfo96, 2, 1, false, false, 0, nullptr, 0, 0x22, 2, 0, nullptr, 0, 0},
      {"stereo, mode 3", kInfo96, 2, 3, false, false, 0, &A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1, 0, 0x156, 6, 0x8,
       VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX, 2, 6},
      {"stereo, mode 3, 48 kHz", kInfo48, 2, 3, false, false, 0, &A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1, 0, 0x156, 6,
       0x8, nullptr, 0, 0},
      {"5.1, mode 3", kInfo96, 6, 3, false, false, 0, nullptr, 0, 0x156, 6, 0, nullptr, 0, 0},
      {"5.1, mode 8", kInfo96, 6, 8, false, false, 0, &A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1, 0, 0x156, 6, 0, nullptr, 0,
       0},
      {"5.1, mode 8, dialogue enhancer", kInfo96, 6, 8, false, true, 0, &A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1_CC, 0, 0x156,
       6, 0, nullptr, 0, 0},
      {"5.1, mode 7", kInfo96, 6, 7, false, false, 0, &A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2, 0, 0x217a, 10, 0,
       VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX, 6, 10},
      {"7.1, mode 6", kInfo96, 8, 6, false, false, 0, &A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2, 0, 0x2158, 8, 0,
       VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2, 8, 8},
      {"stereo, decoder mode 2, mode 1", kInfo96, 2, 1, true, false, 2, nullptr, 12, 0x417c, 12, 0x8, nullptr, 0, 0},
      {"stereo, decoder mode 1, mode 3", kInfo48, 2, 3, true, false, 1, nullptr, 8, 0x2158, 8, 0x8, nullptr, 0, 0},
      {"stereo, decoder mode 0", kInfo48, 2, 3, true, false, 0, nullptr, 0, 0x22, 2, 0, nullptr, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(row.info);
    vek_cpdp_state* s = d.get();
    // The settings go in before the block is run, because prepare is what commits the requested
    // values for processing.
    vek_cpdp_output_mode_set(s, row.mode, 0, nullptr);
    vek_cpdp_ltrt3d_decoder_enable_set(s, row.ltrt3d ? 1 : 0);
    vek_cpdp_ltrt3d_decoder_mode_set(s, row.ltrt3d_mode);
    vek_cpdp_de_enable_set(s, row.de ? 1 : 0);
    g_log.clear();
    run(d, row.channels, format_of(row.channels));
    ASSERT_EQ(g_log.handoffs.size(), 1u);
    const Handoff& h = last_handoff();
    EXPECT_EQ(g_log.ngcs_plans.size(), row.plan != nullptr ? 1u : 0u);
    if (row.plan != nullptr && !g_log.ngcs_plans.empty()) { EXPECT_EQ(g_log.ngcs_plans[0], row.plan); }
    EXPECT_EQ(g_log.ltrt3d_out.size(), row.ltrt3d_out != 0 ? 1u : 0u);
    if (row.ltrt3d_out != 0 && !g_log.ltrt3d_out.empty()) { EXPECT_EQ(g_log.ltrt3d_out[0], row.ltrt3d_out); }
    EXPECT_EQ(h.record.block.format, row.format);
    EXPECT_EQ(h.record.block.main.channels, row.channels_after);
    EXPECT_EQ(h.record.block.silent_mask, row.mask);
    // A mixer is expected just where the row names a matrix, so a coefficient set made for a block
    // without upper bands, or for an unchanged layout, fails here.
    ASSERT_EQ(g_log.mixers.size(), row.matrix != nullptr ? 1u : 0u);
    if (row.matrix != nullptr) {
      EXPECT_EQ(g_log.mixers[0].matrix, row.matrix);
      EXPECT_EQ(g_log.mixers[0].n_in, row.matrix_in);
      EXPECT_EQ(g_log.mixers[0].n_out, row.matrix_out);
      // The upper bands carry the layout of the main buffer, mixed by the
      // matrix from the input's upper bands.
      ASSERT_EQ(h.upper.size(), row.channels_after);
      const Bands& in = g_log.entry_upper[0];
      const float* m = row.matrix;
      // The matrix is stored by output rows: the weight of input i in output o is at o * matrix_in
      // + i. The sum is formed in double and compared for the first slot of each output.
      for (uint32_t o = 0; o < row.matrix_out; ++o) {
        std::vector<zyl_cplx> want(in[0][0].size());
        for (size_t k = 0; k < want.size(); ++k) {
          double re = 0.0, im = 0.0;
          for (uint32_t i = 0; i < row.matrix_in; ++i) {
            re += double{m[o * row.matrix_in + i]} * double{in[i][0][k].re};
            im += double{m[o * row.matrix_in + i]} * double{in[i][0][k].im};
          }
          want[k] = {static_cast<float>(re), static_cast<float>(im)};
        }
        // The flat path scales the upper bands with the main ones.
        EXPECT_LT(relative_error(h.upper[o][0], want, vek::test::flat_path_gain()), 1e-5) << "output " << o;
      }
    }
    // The steering plans fill every new channel but the LFE; the Lt/Rt 3D
    // upmixer's new channels start silent.
    for (uint32_t c = row.channels; c < h.main.size(); ++c)
      if (c != 3) { EXPECT_EQ(all_zero(h.main[c][0]), row.plan == nullptr) << "channel " << c; }
  }
}

// Switching the dialogue enhancer on while 7.1 goes to 7.1.2 selects the
// centre-keeping plan and clears both upmixers once; switching the plan off
// clears them again, and blocks that keep their plan clear nothing.
TEST(UpmixPlan, APlanChangeClearsTheUpmixersOnce) {
  Driver d(kInfo48);
  vek_cpdp_state* s = d.get();
  vek_cpdp_output_mode_set(s, 7, 0, nullptr);
  g_log.clear();
  run(d, 8, 0x178, 2);
  run(d, 8, 0x178);
  // The count covers all three blocks, including the very first one of this core, so taking up the
  // first plan must not clear the upmixers either.
  EXPECT_EQ(g_log.ngcs_resets, 0) << "a block of the same plan cleared the upmixer";
  EXPECT_EQ(g_log.ltrt3d_resets, 0);
  // The output mode stays the same and the target is still 7.1.2; the plan alone changes, and that
  // must be enough to trigger the clearing.
  vek_cpdp_de_enable_set(s, 1);
  run(d, 8, 0x178);
  EXPECT_EQ(g_log.ngcs_resets, 1);
  // The Lt/Rt 3D upmixer has not run in this test, yet it is cleared together with the steering
  // one, so neither can start later from old history.
  EXPECT_EQ(g_log.ltrt3d_resets, 1);
  EXPECT_EQ(s->upmix_mode, &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_7D1D2_CC);
  run(d, 8, 0x178);
  EXPECT_EQ(g_log.ngcs_resets, 1);
  // Mode 1 has no target, so the plan goes away. Leaving a plan is a change like any other and
  // clears both upmixers a second time.
  vek_cpdp_output_mode_set(s, 1, 0, nullptr);
  run(d, 8, 0x178);
  EXPECT_EQ(g_log.ngcs_resets, 2);
  EXPECT_EQ(g_log.ltrt3d_resets, 2);
  EXPECT_EQ(s->upmix_mode, nullptr);
  // Three blocks ran with the plain plan and two with its twin. The last block ran without an
  // upmix and adds no entry.
  const std::vector<const ngcs_upmix_plan*> plans = {
      &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2, &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2, &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2,
      &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC, &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC};
  EXPECT_EQ(g_log.ngcs_plans, plans);
}

// The steering upmixer's switches: 1 outside the virtualized modes for the
// low-partition spreading and the decorrelated set, the effective centre
// spreading, and the stereo steering of the binaural-only case.
TEST(UpmixPlan, PassesTheSteeringUpmixersSwitches) {
  struct Row {
    uint32_t mode;
    bool spreading, binaural;
    std::vector<uint32_t> args;
  };
  // The first and third numbers are 1 in mode 3 and 0 in mode 8, which is virtualized. The second
  // follows the centre spreading, and the last is set in one row alone, where binaural steering
  // was requested.
  const Row rows[] = {{3, false, false, {1, 0, 1, 0}},
                      {3, true, false, {1, 1, 1, 0}},
                      {8, false, false, {0, 0, 0, 0}},
                      {8, false, true, {0, 0, 0, 1}}};
  vek_cpdp_init_info info = kInfo48;
  // Enabled for every row, so the rows without the steering request show that this init flag alone
  // does not switch the stereo steering on.
  info.mi_binaural_enable = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    Driver d(info);
    vek_cpdp_state* s = d.get();
    vek_cpdp_output_mode_set(s, row.mode, 0, nullptr);
    vek_cpdp_surround_decoder_center_spreading_enable_set(s, row.spreading ? 1 : 0);
    vek_cpdp_mi2virtualizer_binaural_steering_enable_set(s, row.binaural ? 1 : 0);
    g_log.clear();
    run(d, 2, 0x22);
    EXPECT_EQ(g_log.ngcs_args, row.args);
  }
}

// ---- layouts, masks and bass extraction --------------------------------------------

TEST(BlockLayout, FormatMaskAndChannelCountAfterTheUpmix) {
  struct Row {
    const char* what;
    uint32_t channels, format, mode;
    bool extraction;
    std::vector<uint32_t> source_masks;  // one per block with extraction
    uint32_t format_after, mask, channels_after;
    bool refused = false;  // by prepare: handed to the pipeline through the state
  };
  // Source masks have one bit per channel and leave out the LFE: 0x37 is channels 0, 1, 2, 4 and
  // 5. Mono with extraction is widened to six channels to reach channel 3; channels 1, 2, 4 and 5
  // stay silent, hence 0x36. For stereo to 5.1 the sources are still the input pair, 0x3, as
  // extraction runs before the upmix, and the filled LFE clears the mask that is 0x8 without it.
  const Row rows[] = {
      {"mono", 1, 0x11, 1, false, {}, 0x11, 0, 1},
      {"mono, bass extraction", 1, 0x11, 1, true, {0x1}, 0x112, 0x36, 6},
      {"stereo", 2, 0x22, 1, false, {}, 0x22, 0, 2},
      {"stereo, bass extraction", 2, 0x22, 1, true, {0x3}, 0x123, 0x34, 6},
      {"stereo to 5.1", 2, 0x22, 3, false, {}, 0x156, 0x8, 6},
      {"stereo to 5.1, bass extraction", 2, 0x22, 3, true, {0x3}, 0x156, 0, 6},
      {"5.1, bass extraction", 6, 0x156, 1, true, {0x37}, 0x156, 0, 6},
      {"7.1, bass extraction", 8, 0x178, 1, true, {0xF7}, 0x178, 0, 8},
      {"5.1.2, bass extraction", 8, 0x2158, 1, true, {0xF7}, 0x2158, 0, 8},
      {"7.1.2, bass extraction", 10, 0x217a, 1, true, {0x3F7}, 0x217a, 0, 10},
      {"5.1.4, bass extraction", 10, 0x415a, 1, true, {0x3F7}, 0x415a, 0, 10},
      {"7.1.4, bass extraction", 12, 0x417c, 1, true, {0xFF7}, 0x417c, 0, 12},
      {"7.1 to 7.1.2, bass extraction", 8, 0x178, 7, true, {0xF7}, 0x217a, 0, 10},
      // Six ear-level channels without an LFE: the table has no total of 7,
      // so every channel below it but the LFE is a source.
      {"six ear-level channels, bass extraction", 6, 0x66, 1, true, {0x77}, 0x167, 0, 6, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(kInfo48);
    vek_cpdp_state* s = d.get();
    vek_cpdp_output_mode_set(s, row.mode, 0, nullptr);
    vek_cpdp_bass_extraction_enable_set(s, row.extraction ? 1 : 0);
    g_log.clear();
    if (row.refused)
      run_refused(d, row.channels, row.format);
    else
      run(d, row.channels, row.format);
    const Handoff& h = last_handoff();
    // With extraction off the list in the row is empty, so this also checks that the module was
    // not called.
    EXPECT_EQ(g_log.extraction_masks, row.source_masks);
    // The destination is channel 3, so even a mono block must already have four channels when
    // extraction starts.
    if (row.extraction) { EXPECT_GE(g_log.extraction_channels[0], 4u); }
    EXPECT_EQ(h.record.block.format, row.format_after);
    EXPECT_EQ(h.record.block.silent_mask, row.mask);
    EXPECT_EQ(h.record.block.main.channels, row.channels_after);
    for (uint32_t c = 0; c < h.main.size(); ++c)
      if ((row.mask >> c & 1u) != 0) { EXPECT_TRUE(all_zero(h.main[c][0])) << "silent channel " << c; }
  }
}

// Bass extraction moves the low bands into the LFE channel: what channel 0
// loses, channel 3 gains, and the bands above the split stay.
TEST(BlockLayout, BassExtractionConservesTheLowBands) {
  Driver d(kInfo48);
  vek_cpdp_state* s = d.get();
  vek_cpdp_bass_extraction_enable_set(s, 1);
  vek_cpdp_bass_extraction_cutoff_frequency_set(s, 200);
  g_log.clear();
  // Three blocks are run and the last one is compared, so entry_main.back() and the last hand-off
  // belong to the same block.
  run(d, 1, 0x11, 3);
  const double g = vek::test::flat_path_gain();
  const Bands& in = g_log.entry_main.back();
  const Bands& out = last_handoff().main;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    std::vector<zyl_cplx> sum(out[0][slot]);
    // Adds the LFE back for the 16 lowest bands. The sum must equal the input times the flat gain,
    // and above those bands channel 0 alone has to match it, so a band that was lost or counted
    // twice is found.
    for (uint32_t k = 0; k < 16; ++k) sum[k] = {sum[k].re + out[3][slot][k].re, sum[k].im + out[3][slot][k].im};
    EXPECT_LT(relative_error(sum, in[0][slot], g), 1e-6) << "slot " << slot;
    // The LFE must stay exactly silent above the split, which the sum does not show because it
    // leaves those bands of channel 3 out.
    EXPECT_TRUE(all_zero(out[3][slot], 16));
    // Below the cutoff most of the band has moved.
    EXPECT_GT(std::hypot(out[3][slot][0].re, out[3][slot][0].im),
              10.0f * std::hypot(out[0][slot][0].re, out[0][slot][0].im));
  }
}

// An input LFE keeps only its 16 lowest hybrid bands, weighted by the rate's
// LFE weights; its upper bands are cleared; every other channel passes.
TEST(BlockLayout, LfeBandLimit) {
  for (const vek_cpdp_init_info& info : {kInfo48, kInfo96}) {
    SCOPED_TRACE(vek::test::describe(info));
    Driver d(info);
    g_log.clear();
    run(d, 6, 0x156);
    const double g = vek::test::flat_path_gain();
    const Bands& in = g_log.entry_main[0];
    const Handoff& h = last_handoff();
    // Taken from the rate record the core itself uses, so the test checks that the weights are
    // applied, not what they are.
    const float* w = d->rate->lfe_band_gains;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      for (uint32_t k = 0; k < 16; ++k) {
        // Each band is compared on its own. Measured against the loudest band of the slot, an
        // error in a strongly weighted-down band would vanish in the tolerance.
        std::vector<zyl_cplx> one = {h.main[3][slot][k]}, ref = {in[3][slot][k]};
        EXPECT_LT(relative_error(one, ref, g * double{w[k]}), 1e-6) << "band " << k;
      }
      EXPECT_TRUE(all_zero(h.main[3][slot], 16));
      for (uint32_t c : {0u, 1u, 2u, 4u, 5u}) EXPECT_LT(relative_error(h.main[c][slot], in[c][slot], g), 1e-6);
      // Applies where the rate has upper bands; the list is empty otherwise.
      if (!h.upper.empty()) { EXPECT_TRUE(all_zero(h.upper[3][slot])); }
    }
  }
}

// ---- gates ------------------------------------------------------------------------------

using Settings = void (*)(vek_cpdp_state*);

TEST(Gates, WhichModulesRunInWhichOrder) {
  struct Row {
    const char* what;
    vek_cpdp_init_info info;
    uint32_t channels;
    Settings settings;
    std::vector<std::string> order;
    uint32_t leveler_mode;
  };
  // With no band module active the block skips the partition levels and the band gains and takes
  // the flat path, where one common gain is applied.
  const std::vector<std::string> kFlat = {"classifier", "finish"};
  const vek_cpdp_init_info plain = make_info(48000, 1, 2, 0, true, 12);
  // Whenever a band module runs, "levels" stands before it and "band gains" after the last one.
  // The surround compressor needs both the boost and a rendering mode that uses it: mode 3 runs
  // the upmix but no compressor, and neither does the init variant with 2 as its third argument.
  const Row rows[] = {
      {"defaults", kInfo48, 2, [](vek_cpdp_state*) {}, kFlat, 0},
      {"dialogue enhancer", kInfo48, 2, [](vek_cpdp_state* s) { vek_cpdp_de_enable_set(s, 1); },
       {"classifier", "levels", "dialogue enhancer", "band gains", "finish"}, 0},
      {"rs", kInfo48, 2, [](vek_cpdp_state* s) { vek_cpdp_rs_enable_set(s, 1); },
       {"classifier", "levels", "rs", "band gains", "finish"}, 0},
      {"leveler", kInfo48, 2, [](vek_cpdp_state* s) { vek_cpdp_volume_leveler_enable_set(s, 1); },
       {"classifier", "levels", "leveler", "band gains", "finish"}, 1},
      {"equalizer", kInfo48, 2, [](vek_cpdp_state* s) { vek_cpdp_ieq_enable_set(s, 1); },
       {"classifier", "levels", "leveler", "band gains", "finish"}, 1},
      {"surround boost without rendering", kInfo48, 2,
       [](vek_cpdp_state* s) {
         vek_cpdp_surround_boost_set(s, 48);
         vek_cpdp_output_mode_set(s, 3, 0, nullptr);
       },
       {"classifier", "upmix", "finish"}, 0},
      {"surround boost, speaker virtualization", kInfo48, 2,
       [](vek_cpdp_state* s) {
         vek_cpdp_surround_boost_set(s, 48);
         vek_cpdp_output_mode_set(s, 10, 0, nullptr);
         vek_cpdp_speaker_virtualizer_mode_set(s, 1);
       },
       {"classifier", "upmix", "levels", "surround compressor", "band gains", "finish"}, 0},
      {"surround boost, variant 2", plain, 2,
       [](vek_cpdp_state* s) {
         vek_cpdp_surround_boost_set(s, 48);
         vek_cpdp_output_mode_set(s, 10, 0, nullptr);
       },
       {"classifier", "upmix", "finish"}, 0},
      {"everything", kInfo48, 2,
       [](vek_cpdp_state* s) {
         // Switches on every module of this half at once, which is the row that fixes their full
         // order. Extraction stands before the upmix, so the low bands leave the input channels
         // before new channels are derived from them.
         vek_cpdp_surround_boost_set(s, 48);
         vek_cpdp_output_mode_set(s, 10, 0, nullptr);
         vek_cpdp_speaker_virtualizer_mode_set(s, 1);
         vek_cpdp_bass_extraction_enable_set(s, 1);
         vek_cpdp_rs_enable_set(s, 1);
         vek_cpdp_de_enable_set(s, 1);
         vek_cpdp_volume_leveler_enable_set(s, 1);
       },
       {"classifier", "extraction", "upmix", "levels", "surround compressor", "rs", "dialogue enhancer", "leveler",
        "band gains", "finish"},
       1},
      // A steered leveler runs in the post-virtualizer chain, not here.
      {"leveler, headphone steered mix", kInfo48, 2,
       [](vek_cpdp_state* s) {
         // The leveler is enabled here and yet must not be in the list. Its mode of 2 in the
         // hand-off record is what tells the later chain to run it.
         vek_cpdp_volume_leveler_enable_set(s, 1);
         vek_cpdp_output_mode_set(s, 8, 0, nullptr);
         vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
       },
       {"classifier", "upmix", "finish"}, 2},
      {"no classifier", make_info(48000, 1, 1, 0, false, 12), 2, [](vek_cpdp_state*) {}, {"finish"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(row.info);
    row.settings(d.get());
    g_log.clear();
    run(d, row.channels, format_of(row.channels));
    EXPECT_EQ(g_log.order, row.order);
    // Checked beside the order because a leveler that does not run here can mean either off, 0, or
    // left to the later chain, 2.
    EXPECT_EQ(last_handoff().record.leveler_mode, row.leveler_mode);
  }
}

// Caller-supplied steering keeps the classifier from running.
TEST(Gates, SteeringFromTheCallerSkipsTheClassifier) {
  Driver d(kInfo48);
  // The weights are fractions of 2^31: 0x10000000 is 0.125 and 0x50000000 is 0.625.
  const int64_t weights[5] = {0x10000000, 0x20000000, 0x30000000, 0x40000000, 0x50000000};
  g_log.clear();
  run(d, 2, 0x22, 2, 0.1f, weights);
  EXPECT_EQ(g_log.count("classifier"), 0);
  // The next block comes without weights, and the classifier runs again. Steering from the caller
  // holds for its own block and leaves no lasting switch.
  run(d, 2, 0x22);
  EXPECT_EQ(g_log.count("classifier"), 1);
}

// The flat path scales every channel once by the band offset's gain; the
// band path of a pair applies the same gain through the band gains (the
// levels stay below the threshold) and mid/side twice, a factor of 2g^2 = 0.99970.
TEST(Gates, FlatGainAndMidSideOfThePair) {
  for (const bool band : {false, true}) {
    SCOPED_TRACE(band ? "band path" : "flat path");
    Driver d(kInfo96);
    // The dialogue enhancer is used as the means to leave the flat path.
    if (band) vek_cpdp_de_enable_set(d.get(), 1);
    g_log.clear();
    run(d, 2, 0x22);
    // Sum and difference are each scaled by g, and so is the way back: g(g(l + r) + g(l - r)) =
    // 2g^2 l. As g is 0.7070007 and not the exact root of one half, the factor is slightly below
    // 1.
    const double mid_side_twice = band ? 2.0 * 0.707000732421875 * 0.707000732421875 : 1.0;
    const double g = mid_side_twice * vek::test::flat_path_gain();
    const Handoff& h = last_handoff();
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t slot = 0; slot < 4; ++slot) {
        EXPECT_LT(relative_error(h.main[c][slot], g_log.entry_main[0][c][slot], g), 2e-6);
        // On the band path the upper bands get their gain from the top partition instead, which
        // has a test of its own.
        if (!band) { EXPECT_LT(relative_error(h.upper[c][slot], g_log.entry_upper[0][c][slot], g), 2e-6); }
      }
  }
}

// The upper bands of the band path get one linear gain per level channel
// from the top partition: the band offset, lowered by the loudest channel's
// excess over the threshold. A low pregain lifts the measured levels above it.
TEST(Gates, UpperBandsFollowTheTopPartition) {
  // Record which side of the threshold each run reached, so that the test cannot pass with both
  // runs on the same branch.
  bool lowered = false, plain = false;
  // -1280 sixteenths of a decibel are -80 dB. The offset is taken off the measured level, so the
  // levels rise by 80 dB and pass the threshold.
  for (const int32_t pregain : {0, -1280}) {
    SCOPED_TRACE("pregain " + std::to_string(pregain));
    Driver d(kInfo96);
    vek_cpdp_de_enable_set(d.get(), 1);
    vek_cpdp_pregain_set(d.get(), pregain);
    const float level = pregain == 0 ? 0.01f : 8.0f;
    g_log.clear();
    run(d, 2, 0x22, 1, level);
    const Handoff& h = last_handoff();
    ASSERT_EQ(h.levels.size(), 2u);
    // The threshold and the offset are read from the record that was handed on, so the expected
    // gain follows the values this block really used.
    const double theta = double{h.record.theta}, o = double{h.record.o};
    const double top = std::max(h.levels[0][19], h.levels[1][19]);
    // The louder of the two level channels decides for both, and the clamp applies to the excess
    // before the offset is added. The cubic is used in place of the exact power because the
    // tolerance of 1e-5 is tighter than the cubic's own error.
    const double gain = top > theta ? cubic_pow2(21.5927734375 * (std::clamp(theta - top, -1.0, 1.0) + o))
                                    : cubic_pow2(21.5927734375 * o);
    (top > theta ? lowered : plain) = true;
    // Mid/side around it scales by 2g^2.
    const double g = gain * 2.0 * 0.707000732421875 * 0.707000732421875;
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_LT(relative_error(h.upper[c][slot], g_log.entry_upper[0][c][slot], g), 1e-5);
  }
  EXPECT_TRUE(lowered && plain) << "the levels did not reach both sides of the threshold";
}

// ---- partition levels and the leveler --------------------------------------------------

TEST(BandPath, LevelChannelMapAndOffsets) {
  struct Row {
    const char* what;
    uint32_t channels, format, mode;
    bool extraction;
    uint32_t level_channels;
    std::vector<uint32_t> map;
    bool refused = false;  // by prepare: handed to the pipeline through the state
  };
  // A 3 in a map means that the channel is left out, as there are at most three level channels. In
  // 5.1 the centre gets level channel 0, left, right and LFE share 1, and the surrounds use 2. For
  // stereo up-mixed to 5.1 the LFE entry becomes 3, because that channel is silent.
  const Row rows[] = {
      {"stereo", 2, 0x22, 1, false, 2, {0, 1, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"mono, bass extraction", 1, 0x11, 1, true, 1, {0, 3, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"5.1", 6, 0x156, 1, false, 3, {1, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"stereo to 5.1", 2, 0x22, 3, false, 3, {1, 1, 0, 3, 2, 2, 2, 2, 2, 2, 2, 2}},
      // A pair described with six channels: the channels beyond the pair and
      // the LFE are left out of the levels.
      {"six channels as a pair", 6, 0x26, 1, false, 2, {0, 1, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(kInfo48);
    vek_cpdp_state* s = d.get();
    vek_cpdp_output_mode_set(s, row.mode, 0, nullptr);
    vek_cpdp_bass_extraction_enable_set(s, row.extraction ? 1 : 0);
    // Enabled so that the block takes the band path; without a band module the levels would not be
    // computed and nothing would be logged.
    vek_cpdp_de_enable_set(s, 1);
    vek_cpdp_pregain_set(s, -48);
    g_log.clear();
    if (row.refused)
      run_refused(d, row.channels, row.format);
    else
      run(d, row.channels, row.format);
    ASSERT_EQ(g_log.q2le.size(), 1u);
    const Q2le& q = g_log.q2le[0];
    EXPECT_EQ(std::vector<uint32_t>(q.map, q.map + 12), row.map);
    EXPECT_EQ(q.channels, row.level_channels);
    EXPECT_TRUE(q.gains_follow_levels);
    // -48 sixteenths of a decibel are -3 dB, or -0.0230769 on the 130 dB scale, and the sum is
    // about -0.1155. The comparison is exact, so the expression must keep the core's order of
    // single-precision operations.
    EXPECT_EQ(q.offset_a, std::max(-48 * 0.00048076923f, -1.0f) - 0.09246615f);
    EXPECT_EQ(q.offset_b, d->rate->level_reference);
    const Handoff& h = last_handoff();
    // A mono layout is levelled with a silent second channel.
    if (row.level_channels == 1) {
      ASSERT_EQ(h.levels.size(), 1u);
      EXPECT_EQ(h.record.level_records[0].channels, 1u);
    }
  }
}

// The leveler entry's arguments by meaning, its results in the block's gain
// values, and the system-gain split.
TEST(BandPath, LevelerArgumentsAndTheSystemGainSplit) {
  Driver d(kInfo48);
  vek_cpdp_state* s = d.get();
  vek_cpdp_volume_leveler_enable_set(s, 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  vek_cpdp_pregain_set(s, -32);
  vek_cpdp_postgain_set(s, 16);
  vek_cpdp_system_gain_set(s, -160);
  vek_cpdp_volmax_boost_set(s, 48);
  vek_cpdp_calibration_boost_set(s, 32);
  g_log.clear();
  // Set after clear, which would have switched it off. The three values below take the place of
  // the leveler's own outputs for the first block.
  g_log.leveler_rewrites = true;
  g_log.new_offset = -0.2f;
  g_log.new_attenuation = -0.05f;
  g_log.new_scale = 0.5f;
  run(d, 2, 0x22);
  ASSERT_EQ(g_log.leveler.size(), 1u);
  const Leveler& l = g_log.leveler[0];
  // One sixteenth of a decibel on the 130 dB scale, 1 / 2080.
  const float step = 0.00048076923f;
  // The volume maximizer boost is 48 / 2080 = 0.0230769. With the calibration boost the sum is 80
  // / 2080 = 0.0384615, below the cap of 0.0923, which is 12 dB.
  const float b = 48 * step, c = std::min(b + 32 * step, 0.09230769f);
  // -160 / 2080 + 0.0384615 = -0.0384615, inside the range from -1 to 0.3385. This is the offset
  // the leveler has to receive.
  const float t = std::min(std::max(-160 * step + c, -1.0f), 0.33846155f);
  EXPECT_EQ(l.time_base, s->rate->leveler_constant_a);
  EXPECT_EQ(l.target_step, s->rate->leveler_constant_b);
  // Pregain and postgain together: -32 and +16 sixteenths leave -1 dB, about -0.0077.
  EXPECT_EQ(l.extra_boost, -32 * step + 16 * step);
  EXPECT_EQ(l.gain_floor, s->leveler_target_term);
  EXPECT_EQ(l.volume_offset, t);
  EXPECT_EQ(l.noise_handling, 1u);
  EXPECT_EQ(l.level_channels, 2u);
  EXPECT_TRUE(l.gains_follow_levels);
  EXPECT_EQ(s->leveler.mode_last_run, 1u);
  const Handoff& h = last_handoff();
  EXPECT_EQ(h.record.b, b);
  EXPECT_EQ(h.record.c, c);
  // t0 keeps the offset as it was before the leveler, while t holds what the leveler returned.
  // Both are handed on, so a single variable for the two would be noticed here.
  EXPECT_EQ(h.record.t0, t);
  EXPECT_EQ(h.record.t, -0.2f);
  EXPECT_EQ(h.record.s, 0.5f);
  // Built from the returned offset and not from t0. The constant is given by its bit pattern so
  // that the sum can be compared without a tolerance.
  EXPECT_EQ(h.record.o, -0.2f + std::bit_cast<float>(0xBDDC8DC9u));
  // Offset and attenuation add up to -0.25, which shows that both outputs of the leveler are used.
  EXPECT_EQ(h.record.e, -0.2f + -0.05f);
  EXPECT_EQ(h.record.p, 0.0f);
  ASSERT_EQ(g_log.legq.size(), 1u);
  // The band gains must use the very same offset that is handed on to the back half.
  EXPECT_EQ(g_log.legq[0].first, h.record.o);
  EXPECT_EQ(g_log.legq[0].second, std::bit_cast<float>(0x3E1DB363u));  // two channels rendered from two
  EXPECT_NE(s->steering.w[6], -1.0f);

  // 5.1 in a stereo mode: no noise handling, the noise weight set to -1, and
  // the lower threshold for fewer rendered than input channels.
  g_log.clear();
  // This block runs after another clear, so the leveler's outputs are its own again. The settings
  // are unchanged; the channel count of the input is the one difference.
  run(d, 6, 0x156);
  ASSERT_EQ(g_log.leveler.size(), 1u);
  EXPECT_EQ(g_log.leveler[0].noise_handling, 0u);
  EXPECT_EQ(g_log.leveler[0].level_channels, 3u);
  EXPECT_EQ(s->steering.w[6], -1.0f);
  EXPECT_EQ(g_log.legq[0].second, std::bit_cast<float>(0x3D9DDCEDu));
}

// The leveler is set up again when its channel configuration changes (2 for
// up to two ear-level channels, 3 above), not in steered mode.
TEST(BandPath, LevelerConfigurationFollowsTheLayout) {
  Driver d(kInfo48);
  vek_cpdp_state* s = d.get();
  g_log.clear();
  run(d, 2, 0x22);
  EXPECT_EQ(g_log.leveler_inits, 1) << "the first block sets the leveler up";
  EXPECT_EQ(s->leveler.channel_config, 2u);
  EXPECT_EQ(s->leveler.qz.ieq_curve_changed, 1u);
  // Both marks are taken back by hand, as if they had been acted upon. Otherwise the values left
  // by the first set-up would satisfy the checks after the change to 5.1.
  s->leveler.qz.ieq_curve_changed = 0;
  s->leveler.reset_request = 0;
  run(d, 2, 0x22);
  // Same layout, so no new set-up: repeating it for every block would throw away the leveler's
  // history each time.
  EXPECT_EQ(g_log.leveler_inits, 1);
  run(d, 6, 0x156);
  EXPECT_EQ(g_log.leveler_inits, 2);
  EXPECT_EQ(s->leveler.channel_config, 3u);
  EXPECT_EQ(s->leveler.qz.ieq_curve_changed, 1u);
  EXPECT_EQ(s->leveler.reset_request, 1u);
  // Going back counts as a change too, so the configuration cannot just grow to the widest layout
  // seen so far.
  run(d, 2, 0x22);
  EXPECT_EQ(g_log.leveler_inits, 3);
  EXPECT_EQ(s->leveler.channel_config, 2u);
  // Steered (here the pair up-mixed to 5.1 for headphones): the
  // post-virtualizer chain owns the leveler's configuration.
  vek_cpdp_volume_leveler_enable_set(s, 1);
  vek_cpdp_output_mode_set(s, 8, 0, nullptr);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
  run(d, 2, 0x22);
  EXPECT_EQ(last_handoff().record.leveler_mode, 2u);
  EXPECT_EQ(last_handoff().record.block.format, 0x156u);
  // The block now has five ear-level channels and would ask for configuration 3 in normal mode.
  // The count and the stored 2 stay as they were because steered mode leaves them alone.
  EXPECT_EQ(g_log.leveler_inits, 3);
  EXPECT_EQ(s->leveler.channel_config, 2u);
}

// With bass processing, a change of leveler mode holds the leveler in normal
// mode (or off) for as many blocks as the bass latency, flagged to the
// post-virtualizer chain.
TEST(BandPath, LevelerModeTransitionLastsTheBassLatency) {
  Driver d(make_info(48000, 1, 1, 2, true, 12));
  vek_cpdp_state* s = d.get();
  // The expected flags below are written for a latency of four blocks, so this is checked before
  // anything else.
  ASSERT_EQ(s->bass_latency, 4u);
  vek_cpdp_volume_leveler_enable_set(s, 1);
  // One block beforehand settles the core in normal mode, so that the only change seen afterwards
  // is the one planted in mode_last_run.
  run(d, 2, 0x22);
  s->leveler.mode_last_run = 2;  // as after a block of the post-virtualizer chain's leveler
  g_log.clear();
  run(d, 2, 0x22, 6);
  std::vector<uint32_t> flags;
  for (const Handoff& h : g_log.handoffs) flags.push_back(h.record.transition_flag);
  // Six blocks are run for a latency of four: the flag has to be up for exactly four of them and
  // then drop by itself.
  EXPECT_EQ(flags, (std::vector<uint32_t>{1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(s->bass_transition_active, 0u);
  // The leveler keeps running in all six blocks, during the transition and after it.
  EXPECT_EQ(g_log.count("leveler"), 6);
}

// ---- steering ------------------------------------------------------------------------------

TEST(Steering, ResultWordsOfTheWeights) {
  struct Row {
    float w;
    int64_t q31;
  };
  // The weight is multiplied by 2^31 and rounded: 0.5 gives 0x40000000. 1.0 would need 2^31, one
  // more than fits, and so saturates, as NaN does. 0x1p-32 becomes 0.5 and goes to 0, while
  // 0x3p-32 becomes 1.5 and goes to 2. The last row, 1 - 2^-24, is the largest float below 1 and
  // gives 2^31 - 128.
  const Row rows[] = {{1.0f, 0x7fffffff},
                      {2.0f, 0x7fffffff},
                      {std::nanf(""), 0x7fffffff},
                      {0.5f, 0x40000000},
                      {-1.0f, -2147483648LL},
                      {-3.0f, -2147483648LL},
                      {-std::numeric_limits<float>::infinity(), -2147483648LL},
                      {0x1p-32f, 0},      // a tie goes to the even neighbour
                      {0x3p-32f, 2},
                      {-0x3p-32f, -2},
                      {0.0f, 0},
                      {0x0.ffffffp0f, 0x7fffff80}};
  for (const Row& row : rows) EXPECT_EQ(vek::core::q31_result(row.w), row.q31) << row.w;
}

// The result reports weights 0, 1, 2, 4 and 5 as the classifier wrote them,
// never weight 3; the caller's coefficients come back through their round trip.
TEST(Steering, TheFiveResultWeights) {
  Driver d(kInfo48);
  g_log.clear();
  g_log.classifier_weights = true;
  // 0.75 at index 3 and 0.125 at index 6 are not part of the result and must not turn up in any
  // field; the NaN at index 4 has to come out as the largest value.
  const float w[7] = {1.0f, 0.5f, -1.0f, 0.75f, std::nanf(""), 0.25f, 0.125f};
  std::memcpy(g_log.weights, w, sizeof w);
  const uint32_t n = d.block_samples();
  Pcm pcm = vek::test::float_pcm(std::vector<std::vector<float>>(2, std::vector<float>(n, 0.01f)));
  FloatOutput out(2, n);
  // The returned count is checked exactly here, where run is content with any value but 0.
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
  vek_cpdp_process_output r = d.process(out.desc());
  EXPECT_EQ(r.leveler_weight, 0x7fffffff);
  EXPECT_EQ(r.ieq_weight, 0x40000000);
  EXPECT_EQ(r.speech_confidence, -2147483648LL);
  EXPECT_EQ(r.music_confidence, 0x7fffffff);
  EXPECT_EQ(r.virtualizer_amount, 0x20000000);

  // Without replacements the fields below can only come from the coefficients given to prepare.
  g_log.classifier_weights = false;
  // Single precision keeps 24 bits: 0x12345678 comes back as 0x12345680.
  const int64_t given[5] = {0x12345678, -0x12345678, 0x7fffffff, 0, static_cast<int64_t>(0xFFFFFFFF80000000ull)};
  // Rounding to 24 bits leaves steps of 32 at this size: 0x78 is 3.75 steps and goes up to 4, or
  // 0x80. 0x7fffffff rounds up to 1.0 and is saturated back to 0x7fffffff, so it survives the
  // trip.
  ASSERT_EQ(vek_cpdp_prepare(d.get(), 1, pcm.desc(), 0x22, given, nullptr, nullptr, nullptr), 2u);
  r = d.process(out.desc());
  EXPECT_EQ(r.leveler_weight, 0x12345680);
  EXPECT_EQ(r.ieq_weight, -0x12345680);
  EXPECT_EQ(r.speech_confidence, 0x7fffffff);
  EXPECT_EQ(r.music_confidence, 0);
  EXPECT_EQ(r.virtualizer_amount, -2147483648LL);
}

// The dialogue enhancer gets copies of weights 2 and 3 only under its
// steering; the surround compressor's boost shrinks by weight 4 under its own.
TEST(Steering, SteeredModulesGetTheirWeights) {
  for (const bool steered : {false, true}) {
    SCOPED_TRACE(steered ? "steered" : "not steered");
    Driver d(kInfo48);
    vek_cpdp_state* s = d.get();
    vek_cpdp_de_enable_set(s, 1);
    vek_cpdp_surround_boost_set(s, 96);
    vek_cpdp_output_mode_set(s, 10, 0, nullptr);
    // The surround compressor needs this rendering set-up to run; otherwise no boost would be
    // logged.
    vek_cpdp_speaker_virtualizer_mode_set(s, 1);
    vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, steered ? 1 : 0);
    vek_cpdp_mi2surround_compressor_steering_enable_set(s, steered ? 1 : 0);
    g_log.clear();
    g_log.classifier_weights = true;
    // Weights 2, 3 and 4 are all different, so a module that was handed its neighbour's weight
    // fails the comparison.
    const float w[7] = {1.0f, 1.0f, 0.3f, 0.6f, 0.25f, 0.5f, 1.0f};
    std::memcpy(g_log.weights, w, sizeof w);
    run(d, 2, 0x22);
    ASSERT_EQ(g_log.de_steering.size(), 1u);
    EXPECT_EQ(g_log.de_steering[0], steered ? std::make_pair(0.3f, 0.6f) : std::make_pair(-2.0f, -2.0f));
    const float boost = 96 * 0.00048076923f;
    ASSERT_EQ(g_log.boosts.size(), 1u);
    // 96 sixteenths are 6 dB, or 0.04615. A weight of 0.25 takes a quarter off and leaves 0.03462.
    // The expression is written as boost minus weight times boost, because the comparison is
    // exact.
    EXPECT_EQ(g_log.boosts[0], steered ? boost - 0.25f * boost : boost);
  }
}

// ---- scratch --------------------------------------------------------------------------------

// The pipeline's own pieces fit the share of the scratch that is not the
// modules': 8657 bytes beside the modules' largest need with virtualization,
// 3419 without (where no steered mix can run).
TEST(Scratch, ThePipelinesPiecesFitItsShare) {
  // These are limits and not expected sizes. A piece added to the block's scratch use may grow
  // into the slack, but going past a limit would take space that the modules need.
  EXPECT_LE(vek::core::block_pieces_bytes(true), 8657u);
  EXPECT_LE(vek::core::block_pieces_bytes(false), 3419u);
}

// A leveler steered mix keeps a copy of the input pair, made before any
// module changed it, inside the queried scratch.
TEST(Scratch, TheInputCopyOfASteeredMix) {
  // Goes through every supported pair of rate and flavour, since the size of the bands, and with
  // it the scratch, can differ. The guard check inside run shows for each pair that nothing was
  // written past the queried size.
  for (const vek::test::RateFlavour& pair : vek::test::supported_pairs()) {
    const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, 1, 0, true, 2);
    SCOPED_TRACE(vek::test::describe(info));
    Driver d(info);
    vek_cpdp_state* s = d.get();
    vek_cpdp_output_mode_set(s, 8, 0, nullptr);
    vek_cpdp_headphone_virtualizer_mode_set(s, 1);
    vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
    // The dialogue enhancer makes the band path change the main buffer, so a copy that was taken
    // too late would no longer equal the input.
    vek_cpdp_de_enable_set(s, 1);
    g_log.clear();
    run(d, 2, 0x22);
    const Handoff& h = last_handoff();
    // Checked first, because without the steered mix no copy is made and the comparison below
    // would have nothing to look at.
    ASSERT_TRUE(h.record.flags.leveler_steered_mix);
    ASSERT_EQ(h.input_copy.size(), 2u);
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(relative_error(h.input_copy[c][slot], g_log.entry_main[0][c][slot], 1.0, 0, 77), 0.0);
  }
}

}  // namespace
