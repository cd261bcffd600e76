// Headphone height virtualizer: fixed sum and difference head-related filters
// per channel pair, a filtered centre, and a small reverberation (three
// all-pass stages into a four-line feedback network, tapped per band into
// each ear). Band vectors are worked on four bands at a time.
#include "vek/hp_height.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "align.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;

// Turns up to twelve channels of 80 complex bands into two ears, slot by slot. The downmix leaves
// the dry ears in channels 2 and 3 and a mono send in scratch; the send passes the all-pass stages
// and then the feedback lines, whose taps are added to the dry ears and stored in channels 0 and
// 1. The state, the two sections and their delay lines share one caller-supplied block, so the
// query functions and the init functions must agree on its layout. The lines carry the tail from
// slot to slot, so slots must be processed in time order.
constexpr uint32_t kBands = 80;
constexpr uint32_t kGroups = kBands / 4;
constexpr uint32_t kLines = 4;
constexpr uint32_t kCentre = 2, kLfe = 3;
constexpr uint32_t kMaxPairs = 5;
constexpr uint32_t kPairs[kMaxPairs][2] = {{0, 1}, {4, 5}, {6, 7}, {8, 9}, {10, 11}};
constexpr uint32_t kAllpassLengths[kLines] = {1, 2, 3, 3};
// Upper limits for the record's line_delays: a larger delay makes the unsigned subtraction in
// written_ago wrap.
constexpr uint32_t kReverbLengths[kLines] = {18, 23, 28, 32};
constexpr float kLfeMix = 0.70710677f;

// A line must be sized, initialised, reset, read and written with the same type table, hence the
// fixed pairing of table and lengths in the wrappers below.
const delay_line_element_type* const kAllpassTypes = VEK_CPDP_PVT_A_HP_HEIGHT_ALLPASS_TYPES;
const delay_line_element_type* const kReverbTypes = VEK_CPDP_PVT_A_HP_HEIGHT_REVERB_TYPES;

// Four complex band values.
struct Cx {
  f32x4 re, im;
};

// Group g covers bands 4g to 4g + 3; the cast relies on zyl_cplx being a real float followed by an
// imaginary one.
Cx load(const zyl_cplx* p, uint32_t g) {
  Cx v;
  simd::load_deinterleave(reinterpret_cast<const float*>(p + 4 * g), v.re, v.im);
  return v;
}
void store(zyl_cplx* p, uint32_t g, Cx v) { simd::store_interleave(reinterpret_cast<float*>(p + 4 * g), v.re, v.im); }
Cx add(Cx a, Cx b) { return {simd::add(a.re, b.re), simd::add(a.im, b.im)}; }
Cx sub(Cx a, Cx b) { return {simd::sub(a.re, b.re), simd::sub(a.im, b.im)}; }
Cx scale(Cx a, f32x4 s) { return {simd::mul(a.re, s), simd::mul(a.im, s)}; }
Cx scale_add(Cx acc, f32x4 s, Cx a) { return {simd::fmadd(s, a.re, acc.re), simd::fmadd(s, a.im, acc.im)}; }
Cx cmul(Cx a, Cx b) {
  return {simd::fnmadd(a.im, b.im, simd::mul(a.re, b.re)), simd::fmadd(a.re, b.im, simd::mul(a.im, b.re))};
}

uint64_t line_bytes(const delay_line_element_type* types, uint32_t length) {
  return VEK_CPDP_PVT_delay_line_query_memory(types, length);
}

uint64_t section_bytes(const delay_line_element_type* types, const uint32_t (&lengths)[kLines]) {
  // The 7 extra bytes let section_init move up to an 8-byte boundary from any address.
  uint64_t bytes = sizeof(hp_height_section) + 7;
  for (uint32_t len : lengths) bytes += line_bytes(types, len);
  return bytes;
}

hp_height_section* section_init(void* memory, const delay_line_element_type* types,
                                const uint32_t (&lengths)[kLines]) {
  auto* s = vek::device::align_up<hp_height_section>(memory, 8);
  auto* cursor = reinterpret_cast<std::byte*>(s + 1);
  // The cursor advances by exactly what section_bytes counted for each line; change one and the
  // other must follow.
  for (uint32_t j = 0; j < kLines; ++j) {
    s->lines[j] = VEK_CPDP_PVT_delay_line_init(types, lengths[j], cursor);
    cursor += line_bytes(types, lengths[j]);
  }
  return s;
}

// A clvec record of which a reset reads only the count: one vector in use.
struct alignas(32) ClvecFill {
  zyl_cplx* vectors[1];
  uint32_t count;
};

void section_reset(hp_height_section* s, const delay_line_element_type* types, const uint32_t (&lengths)[kLines]) {
  const ClvecFill fill = {{nullptr}, 1};
  for (uint32_t j = 0; j < kLines; ++j) VEK_CPDP_PVT_delay_line_reset(s->lines[j], types, lengths[j], &fill);
}

zyl_cplx* vector_of(void* component) { return delay_line_clvec_vectors(component)[0]; }

// The vector of line `line` written `back` writes ago (1 = the latest).
const zyl_cplx* written_ago(delay_line* line, const delay_line_element_type* types, uint32_t back) {
  // Offsets count from the oldest element, so back = length gives offset 0 and back = 1 gives
  // length - 1. Valid values of back are 1 to length.
  void* c = nullptr;
  VEK_CPDP_PVT_delay_line_peek_indirect_offset(line, types, line->length - back, &c);
  return vector_of(c);
}

// Advances the line and hands out the slot to fill. Afterwards every written_ago distance refers
// to one write later, so callers collect their read pointers first.
zyl_cplx* next_write(delay_line* line, const delay_line_element_type* types) {
  void* c = nullptr;
  VEK_CPDP_PVT_delay_line_write_indirect(line, types, &c);
  return vector_of(c);
}

bool finite(f32x4 v) {
  alignas(16) float lanes[4];
  simd::store(lanes, v);
  // One NaN or Inf lane makes the whole sum non-finite. The lanes passed in are 0 or NaN, so
  // adding them cannot overflow.
  return std::isfinite(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// One network step; returns 0 lanes unless a written value is NaN or Inf.
f32x4 reverb_step(hp_height_section* section, const hp_height_coefs* record, const zyl_cplx* in) {
  const zyl_cplx* back[kLines];
  for (uint32_t j = 0; j < kLines; ++j)
    back[j] = written_ago(section->lines[j], kReverbTypes, record->line_delays[j]);
  zyl_cplx* dst[kLines];
  // Taken after the read pointers: a delay equal to the line's length reads the oldest slot, which
  // this write may reuse. The band loop therefore loads all four lines of a group before it stores
  // any.
  for (uint32_t j = 0; j < kLines; ++j) dst[j] = next_write(section->lines[j], kReverbTypes);
  f32x4 matrix[kLines][kLines];
  for (uint32_t j = 0; j < kLines; ++j)
    for (uint32_t k = 0; k < kLines; ++k) matrix[j][k] = simd::splat(record->feedback[j][k]);
  f32x4 non_finite = simd::zero();
  for (uint32_t g = 0; g < kGroups; ++g) {
    const Cx u = cmul(load(in, g), load(record->input_gain, g));
    Cx r[kLines];
    for (uint32_t k = 0; k < kLines; ++k) r[k] = load(back[k], g);
    Cx out[kLines];
    for (uint32_t j = 0; j < kLines; ++j) {
      // Line j gets (input + sum over k of feedback[j][k] times line k) times its own gain. The
      // feedback factors are the same for all bands; the input and line gains are complex and vary
      // per band.
      Cx acc = u;
      for (uint32_t k = 0; k < kLines; ++k) acc = scale_add(acc, matrix[j][k], r[k]);
      out[j] = cmul(acc, load(record->line_gains[j], g));
    }
    for (uint32_t j = 0; j < kLines; ++j) {
      store(dst[j], g, out[j]);
      // A finite number times zero adds 0, while NaN or Inf times zero gives NaN, which then
      // sticks in the accumulator. This tests every band without a branch in the loop.
      non_finite = simd::add(non_finite, simd::mul(simd::add(out[j].re, out[j].im), simd::zero()));
    }
  }
  return non_finite;
}

// Diffusion and one network step on m. A NaN or Inf that reaches the network
// lines would circulate for good: all eight lines are cleared and the tail
// restarts.
void run_network(hp_height_state* s, const hp_height_coefs* record, const zyl_cplx* m) {
  const zyl_cplx* diffused = VEK_CPDP_PVT_hp_height_fdn_allpass_process(s->allpass, record->allpass_gain, m);
  if (finite(reverb_step(s->reverb, record, diffused))) return;
  // The all-pass lines are cleared too, since a bad value held there would feed the network again
  // in the next slot. The taps mixed after this come from the cleared lines, so the slot keeps its
  // dry part.
  VEK_CPDP_PVT_hp_height_fdn_allpass_reset(s->allpass);
  VEK_CPDP_PVT_hp_height_reverb_reset(s->reverb);
}

// out = base + the taps weighted per band into each ear (base null: nothing).
void mix_taps(hp_height_state* s, const hp_height_coefs* record, const zyl_cplx* base_left,
              const zyl_cplx* base_right, zyl_cplx* left, zyl_cplx* right) {
  const zyl_cplx* taps[kLines];
  // Runs after the network step, so a distance of 1 means the value just written. tap_offset must
  // be smaller than each line delay.
  VEK_CPDP_PVT_hp_height_reverb_peek(s->reverb, record->line_delays, record->tap_offset, taps);
  const float* const* wl = record->tap_weights[0];
  const float* const* wr = record->tap_weights[1];
  for (uint32_t g = 0; g < kGroups; ++g) {
    // Both bases are loaded before either ear is stored, so a base may be the same array as its
    // output, as the in-place mixing call needs.
    Cx l = base_left != nullptr ? load(base_left, g) : Cx{simd::zero(), simd::zero()};
    Cx r = base_right != nullptr ? load(base_right, g) : Cx{simd::zero(), simd::zero()};
    for (uint32_t j = 0; j < kLines; ++j) {
      const Cx t = load(taps[j], g);
      l = scale_add(l, simd::load(wl[j] + 4 * g), t);
      r = scale_add(r, simd::load(wr[j] + 4 * g), t);
    }
    store(left, g, l);
    store(right, g, r);
  }
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory(void) { return section_bytes(kAllpassTypes, kAllpassLengths); }
uint64_t VEK_CPDP_PVT_hp_height_reverb_query_memory(void) { return section_bytes(kReverbTypes, kReverbLengths); }
uint64_t VEK_CPDP_PVT_hp_height_query_memory(void) {
  // Each section size already includes its own alignment slack; 39 covers the state and its slack.
  return VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory() + VEK_CPDP_PVT_hp_height_reverb_query_memory() + 39;
}
static_assert(sizeof(hp_height_state) + 7 == 39, "the state and its alignment slack");

uint64_t VEK_CPDP_PVT_hp_height_query_scratch(int32_t channels) {
  // The send vector takes 80 x 8 = 640 bytes plus up to 31 for alignment, 671 in all. The smallest
  // result, for two channels or fewer, is 16 x 2 + 732 = 764.
  return 16ull * static_cast<uint64_t>(std::max(channels, 2)) + 732;
}

hp_height_section* VEK_CPDP_PVT_hp_height_fdn_allpass_init(void* memory) {
  return section_init(memory, kAllpassTypes, kAllpassLengths);
}
hp_height_section* VEK_CPDP_PVT_hp_height_reverb_init(void* memory) {
  return section_init(memory, kReverbTypes, kReverbLengths);
}
void VEK_CPDP_PVT_hp_height_fdn_allpass_reset(hp_height_section* section) {
  section_reset(section, kAllpassTypes, kAllpassLengths);
}
void VEK_CPDP_PVT_hp_height_reverb_reset(hp_height_section* section) {
  section_reset(section, kReverbTypes, kReverbLengths);
}

hp_height_state* VEK_CPDP_PVT_hp_height_init(void* memory) {
  auto* s = vek::device::align_up<hp_height_state>(memory, 8);
  auto* after = reinterpret_cast<std::byte*>(s + 1);
  s->allpass = VEK_CPDP_PVT_hp_height_fdn_allpass_init(after);
  // The reverb section starts a full all-pass query size further on, so it stays clear of that
  // section however far alignment moved it.
  s->reverb = VEK_CPDP_PVT_hp_height_reverb_init(after + VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory());
  VEK_CPDP_PVT_hp_height_fdn_allpass_reset(s->allpass);
  VEK_CPDP_PVT_hp_height_reverb_reset(s->reverb);
  // With no parameter cached, the first process call computes the gains and replaces the zeros
  // below.
  s->cached_parameter = VEK_HP_HEIGHT_NO_PARAMETER;
  s->direct_gain = 0.0f;
  s->send_gain = 0.0f;
  return s;
}

void VEK_CPDP_PVT_calculate_hrtf_and_fdn_downmix_gains(int32_t parameter, float* direct, float* send) {
  const float q = static_cast<float>(parameter) / 16.0f;
  // The root's argument is at least 0.5, so the division is always defined. For parameter 4, q =
  // 0.25 and the direct formula comes to about 1, which the special case makes exact; send is then
  // about 0.2498. Parameter 0 gives a send of 0.
  const float r = 0.5f / std::sqrt(0.5f + 0.5f * 0.023412403f * q * q);
  *direct = parameter == 4 ? 1.0f : 2.0f * 0.70762396f * r;
  *send = q * 2.0f * 0.70710677f * r;
}

// x[2] and x[3] are read and overwritten whatever the channel count, so both must point to band
// vectors. m must not overlap the inputs.
void hp_height_hrtf_and_fdn_downmix_process(const hp_height_coefs* record, zyl_cplx* const* x, uint32_t channels,
                                            float direct, float send, zyl_cplx* m) {
  // Two channels or fewer give no pairs, 6 give two, 12 give five; an odd channel left over is
  // ignored.
  const uint32_t pairs = std::min(channels > 2 ? (channels - 2) / 2 : 0u, kMaxPairs);
  const f32x4 gd = simd::splat(direct), gs = simd::splat(send), lfe = simd::splat(kLfeMix);
  const zyl_cplx* const* h = record->hrtf;
  for (uint32_t g = 0; g < kGroups; ++g) {
    const Cx centre = load(x[kCentre], g);
    // The LFE enters both ears at about 0.707, untouched by the direct gain, and is left out of
    // the reverb send.
    const Cx y = scale_add(cmul(centre, scale(load(h[0], g), gd)), lfe, load(x[kLfe], g));
    Cx left = y, right = y, mix = scale(centre, gs);
    for (uint32_t k = 0; k < pairs; ++k) {
      const Cx a = load(x[kPairs[k][0]], g), b = load(x[kPairs[k][1]], g);
      const Cx sum = add(a, b), diff = sub(a, b);
      // With sum filter S and difference filter D, left is a(S + D) + b(S - D) and right is a(S -
      // D) + b(S + D). Two complex products thus do the work of four, provided the pair is
      // symmetric.
      const Cx p = cmul(sum, scale(load(h[2 * k + 1], g), gd));
      const Cx d = cmul(diff, scale(load(h[2 * k + 2], g), gd));
      left = add(left, add(p, d));
      right = add(right, sub(p, d));
      mix = scale_add(mix, gs, sum);
    }
    // The dry ears replace centre and LFE, already loaded for this group;
    // hp_height_fdn_and_hrtfsum_process picks them up from there.
    store(x[kCentre], g, left);
    store(x[kLfe], g, right);
    store(m, g, mix);
  }
}

const zyl_cplx* VEK_CPDP_PVT_hp_height_fdn_allpass_process(hp_height_section* section, float gain,
                                                           const zyl_cplx* in) {
  delay_line* const* lines = section->lines;
  // Stage k (delay k + 1) reads its input k + 1 slots back (the oldest element
  // of line k) and its output k + 1 slots back in line k + 1; every read of a
  // band group comes before the writes of that group.
  const zyl_cplx* in_back[3];
  const zyl_cplx* out_back[3];
  for (uint32_t k = 0; k < 3; ++k) {
    in_back[k] = written_ago(lines[k], kAllpassTypes, lines[k]->length);
    out_back[k] = written_ago(lines[k + 1], kAllpassTypes, k + 1);
  }
  zyl_cplx* dst[kLines];
  for (uint32_t j = 0; j < kLines; ++j) dst[j] = next_write(lines[j], kAllpassTypes);
  const f32x4 gv = simd::splat(gain);
  for (uint32_t g = 0; g < kGroups; ++g) {
    Cx v = load(in, g);
    for (uint32_t k = 0; k < 3; ++k) {
      // y = delayed input + gain x (input - delayed output). With gain 0.5 and delay 1, an impulse
      // 1, 0, 0 gives 0.5, 0.75, -0.375. The gain's magnitude must stay below 1 for the response
      // to decay.
      const Cx y = scale_add(load(in_back[k], g), gv, sub(v, load(out_back[k], g)));
      store(dst[k], g, v);
      v = y;
    }
    store(dst[3], g, v);
  }
  // Points into the last line rather than to a copy, so it must be used before later writes reuse
  // the slot.
  return dst[3];
}

void VEK_CPDP_PVT_hp_height_reverb_process(hp_height_section* section, const hp_height_coefs* record,
                                           const zyl_cplx* in) {
  // The non-finite result is dropped here; only run_network acts on it by resetting the lines.
  reverb_step(section, record, in);
}

void VEK_CPDP_PVT_hp_height_reverb_peek(hp_height_section* section, const uint32_t* delays, uint32_t offset,
                                        const zyl_cplx* out[4]) {
  // Called after a step, a delay of 18 with offset 3 reads 15 writes ago, the newest counting as
  // 1.
  for (uint32_t j = 0; j < kLines; ++j) out[j] = written_ago(section->lines[j], kReverbTypes, delays[j] - offset);
}

void VEK_CPDP_PVT_hp_height_fdn_process(hp_height_state* state, const hp_height_coefs* record, const zyl_cplx* m,
                                        zyl_cplx* left, zyl_cplx* right) {
  run_network(state, record, m);
  mix_taps(state, record, nullptr, nullptr, left, right);
}

void hp_height_fdn_and_hrtfsum_process(hp_height_state* state, const hp_height_coefs* record, const zyl_cplx* m,
                                       zyl_cplx* const* x) {
  run_network(state, record, m);
  // Overwrites channels 0 and 1, so the downmix must have read them for this slot already.
  mix_taps(state, record, x[kCentre], x[kLfe], x[0], x[1]);
}

void VEK_CPDP_PVT_hp_height_fdn_ane_mixing_process(hp_height_state* state, const hp_height_coefs* record,
                                                   clvec_buffer* buffer) {
  zyl_cplx*** ch = buffer->channel_table;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    // Channel 2 supplies the send and is left unchanged; the reverb is added onto channels 0 and 1
    // in place.
    run_network(state, record, ch[kCentre][s]);
    mix_taps(state, record, ch[0][s], ch[1][s], ch[0][s], ch[1][s]);
  }
}

void VEK_CPDP_PVT_hp_height_process(hp_height_state* state, const hp_height_coefs* record, clvec_buffer* buffer,
                                    void* scratch, int32_t parameter) {
  // The second test forces the calculation when the caller passes the marker value itself, which
  // would otherwise match the initial cache and leave both gains at zero.
  if (parameter != state->cached_parameter || parameter == VEK_HP_HEIGHT_NO_PARAMETER) {
    VEK_CPDP_PVT_calculate_hrtf_and_fdn_downmix_gains(parameter, &state->direct_gain, &state->send_gain);
    state->cached_parameter = parameter;
  }
  auto* m = vek::device::align_up<zyl_cplx>(scratch, 32);
  const uint32_t channels = std::min(buffer->channels, 2 * kMaxPairs + 2);
  // Entries beyond the channel count stay null, and the downmix needs entries 2 and 3, so the
  // buffer must carry at least four channels.
  zyl_cplx* x[2 * kMaxPairs + 2] = {};
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    for (uint32_t c = 0; c < channels; ++c) x[c] = buffer->channel_table[c][s];
    hp_height_hrtf_and_fdn_downmix_process(record, x, channels, state->direct_gain, state->send_gain, m);
    hp_height_fdn_and_hrtfsum_process(state, record, m, x);
  }
  // Only channels 0 and 1 hold the result; 2 and 3 keep the dry ears. The count is lowered in the
  // caller's buffer, which must be set again before the next block.
  buffer->channels = 2;
}

}  // extern "C"
