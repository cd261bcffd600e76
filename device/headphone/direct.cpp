// Direct path of the headphone renderer: once per block every object's record
// becomes two ear responses (HRTF objects), two real gain arrays (panned
// objects) or a gain (the LFE), with four reverberation sends per HRTF object;
// every slot then multiplies each object's bands by its responses into the two
// ear accumulators and adds its sends into the network's input slot.
//
// All band data is in groups of four bands (four real parts, then four
// imaginary parts) so that every slot operation is a four-wide vector
// operation; the objects' inputs are de-interleaved on the fly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "band_groups.h"
#include "vek/kestrin.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;
using namespace vek::device::groups;

constexpr uint32_t kBands = KESTRIN_BAND_SLOTS;    // bands of a slot
constexpr uint32_t kGroups = KESTRIN_BAND_GROUPS;  // groups of four bands
constexpr uint32_t kEarFloats = 2 * kBands;        // one complex response
// With 80 band slots this is 320 floats, or 1280 bytes, per object. HRTF objects use both halves;
// panned objects need just the first 160 floats.
constexpr uint32_t kObjectFloats = 2 * kEarFloats;  // both ears of one object
constexpr uint32_t kTerms = KESTRIN_BASIS_TERMS;
// More components than a loadable tuning can carry (its size limit allows 38).
constexpr uint32_t kMaxComponents = 48;
constexpr uint32_t kLfeGroups = KESTRIN_LFE_BANDS / 4;
constexpr uint32_t kNetworkLines = 4;
// Record gains are integers with 4096 as unity, and orientation entries are integers with 16384 as
// unity.
constexpr float kQ12 = 1.0f / 4096.0f;
constexpr float kQ14 = 1.0f / 16384.0f;
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kPi = 3.14159265f;
// Weight of the first component for objects inside the minimum distance.
constexpr float kInsideCentred = 0.70710677f * 0.99984896f;
constexpr float kInsideEars = 0.707f;
constexpr float kTiny = 1e-6f;
// Speaker slots: 16 beds, then the six ISF configurations' channels.
constexpr uint32_t kIsfBase[KESTRIN_ISF_CONFIGS] = {16, 20, 28, 38, 52, 67};
// The bases above are running sums of these counts: 16 + 4 = 20, 20 + 8 = 28, and so on to 67 + 30
// = 97 slots in all. A changed count shifts the bases after it.
constexpr uint32_t kIsfChannels[KESTRIN_ISF_CONFIGS] = {4, 8, 10, 14, 15, 30};

// Rounds up, so 77 bands need 20 groups and 0 bands need none.
uint32_t groups_of(uint32_t bands) { return (bands + 3) / 4; }

// Group g of an interleaved slot.
Cx load_slot_group(const zyl_cplx* x, uint32_t g) {
  // Reads four whole complex values, so a slot must be readable to the end of its last group:
  // group 19 covers bands 76 to 79.
  Cx v;
  simd::load_deinterleave(reinterpret_cast<const float*>(x + 4 * g), v.re, v.im);
  return v;
}
struct Vec3 {
  float x, y, z;
};
float length_of(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The switch, or the tuning's default for it when negative.
bool switch_on(int32_t value, uint32_t tuning_default) { return value < 0 ? tuning_default != 0 : value != 0; }

// An exact integer test; the diagonal entries are indices 0, 4 and 8. One unit of difference
// already counts as a rotation.
bool is_identity(const int32_t m[9]) {
  for (int i = 0; i < 9; ++i)
    if (m[i] != (i % 4 == 0 ? 16384 : 0)) return false;
  return true;
}

// p'_j = sum_i p_i M[i][j] / 16384.
Vec3 rotate(Vec3 p, const int32_t m[9]) {
  // The position is a row vector, so each result takes a column of the matrix, whose entries lie
  // three apart.
  auto col = [&](int j) {
    return (p.x * static_cast<float>(m[j]) + p.y * static_cast<float>(m[3 + j]) + p.z * static_cast<float>(m[6 + j])) *
           kQ14;
  };
  return {col(0), col(1), col(2)};
}

const kestrin_distance_group& group_of(const kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                       uint32_t group) {
  // Group numbers above 3 use the last entry. Custom distances, when present, replace the tuning's
  // table for all four groups.
  const uint32_t g = std::min(group, 3u);
  return s->custom_distances_present != 0 ? s->custom_groups[g] : pca->groups[g];
}

// The speaker slot of a bed or ISF record, or -1 when it names no slot.
int32_t speaker_slot(const kestrin_bed_position& r) {
  // Bed numbers start at 1, and the bed flag is tested before the ISF flag. ISF configurations
  // also start at 1 but their channels start at 0: configuration 2, channel 3 is slot 20 + 3 = 23.
  if (r.is_bed != 0) return r.bed >= 1 && r.bed <= KESTRIN_BEDS ? static_cast<int32_t>(r.bed - 1) : -1;
  if (r.is_isf != 0 && r.isf_config >= 1 && r.isf_config <= KESTRIN_ISF_CONFIGS &&
      r.isf_channel < kIsfChannels[r.isf_config - 1])
    return static_cast<int32_t>(kIsfBase[r.isf_config - 1] + r.isf_channel);
  return -1;
}

void select_rate_tables(kestrin_direct_state* s, uint32_t rate) {
  static constexpr uint32_t kKnown[] = {32000, 44100, 46034, 46080, 51200, 48000};
  // Stored even for a rate outside the list, so that the caller's comparison does not come back
  // here on every update.
  s->sample_rate = rate;
  const auto r = static_cast<int32_t>(rate);
  s->lfe_filter = VEK_CPDP_PVT_kestrin_lfe_filter_select(r);
  // An unlisted rate keeps the previous band centres and inverse rate, so those two still belong
  // together.
  if (std::find(std::begin(kKnown), std::end(kKnown), rate) == std::end(kKnown)) return;
  s->band_centres = VEK_CPDP_PVT_kestrin_band_centres_select(r);
  s->inverse_rate = 1.0f / static_cast<float>(rate);
}

// Panned object (group 0): real gains per band for both ears.
void pan_gains(const kestrin_direct_state* s, const kestrin_pca_tuning* pca, const kestrin_bed_position& r,
               bool identity, float* left, float* right) {
  const kestrin_distance_group& grp = group_of(s, pca, 0);
  Vec3 p;
  float d;
  VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&grp, &r, &p.x, &p.y, &p.z, &d, 0);
  if (switch_on(s->head_tracking, pca->head_tracking) && !identity && r.head_tracked != 0)
    p = rotate(p, s->orientation);
  // Keeps the panning angle between 0 and a quarter turn, where sine and cosine are not negative.
  p.y = std::clamp(p.y, -1.0f, 1.0f);
  const float gain = static_cast<float>(r.gain) * kQ12;
  // Bands 77 to 79 carry nothing.
  std::fill(left, left + kBands, 0.0f);
  std::fill(right, right + kBands, 0.0f);
  if (!switch_on(s->crossfeed_bypass, pca->crossfeed_bypass)) {
    // Equal-power panning on y: y = 0 gives an eighth of a turn and 0.7071 of the gain in each
    // ear, while y = 1 puts everything in the left. The maximum with 0 turns negative gains into
    // silence.
    const float theta = (0.5f * p.y + 0.5f) * (kPi / 2);
    std::fill(left, left + KESTRIN_BANDS, std::max(gain * std::sin(theta), 0.0f));
    std::fill(right, right + KESTRIN_BANDS, std::max(gain * std::cos(theta), 0.0f));
    return;
  }
  // Crossfeed: a delay-dependent share of each ear's gain reaches the other.
  d = length_of(p);
  // Positions inside the minimum distance are pushed out to it. With d = 0.05 and a minimum of
  // 0.1, near is 0.1, q is 2 and ratio is 0.5. At a distance of nearly 0 the first form of q
  // avoids dividing by d.
  const float near = std::max(d, grp.min_distance);
  const float q = d < kTiny ? near / grp.min_distance : near / d;
  const float ratio = d > grp.min_distance ? 1.0f : d / grp.min_distance;
  float basis_left[kTerms], basis_right[kTerms], tau;
  pca_hrtf_calc_ec_delays_unit(pca, &grp, basis_left, basis_right, &tau, p.x * q, p.y * q, p.z * q, near, ratio);
  const float tau_s = tau * s->inverse_rate;
  // Written as a negation so that a NaN delay also ends here. Two gains of 0.7071 have a summed
  // power of 1 per band, the average that the normalisation below aims for.
  if (!(tau_s > kTiny)) {
    std::fill(left, left + KESTRIN_BANDS, kHalfSqrt2);
    std::fill(right, right + KESTRIN_BANDS, kHalfSqrt2);
    return;
  }
  const float theta = (0.5f * p.y * q + 0.5f) * (kPi / 2);
  const float a = std::max(gain * std::sin(theta), 0.0f), b = std::max(gain * std::cos(theta), 0.0f);
  float power = 0.0f;
  for (uint32_t k = 0; k < KESTRIN_BANDS; ++k) {
    // The share passed to the other ear falls from 0.5 at zero phase to 0.01 once the phase
    // reaches a quarter turn, where the minimum holds it. At a phase of pi/3 it is 0.49 * 0.5 +
    // 0.01 = 0.255.
    const float c = 0.49f * std::cos(std::min(2.0f * kPi * tau_s * s->band_centres[k], kPi / 2)) + 0.01f;
    left[k] = a + c * b;
    right[k] = b + c * a;
    // Summed over both ears and all bands; after scaling, the total equals the number of bands.
    power += left[k] * left[k] + right[k] * right[k];
  }
  // A silent object (gain 0 or below) has no power to normalise: gains 0.
  const float norm = power > 0.0f ? std::sqrt(static_cast<float>(KESTRIN_BANDS) / power) : 0.0f;
  for (uint32_t k = 0; k < KESTRIN_BANDS; ++k) {
    left[k] *= norm;
    right[k] *= norm;
  }
}

// w[c] = sum_i W[c][i] basis[i] times scale, plus inside on the first: four
// rows at a time, each as nine four-lane products summed across its lanes.
void component_weights(const float* matrix, uint32_t components, const float basis[kTerms], float scale,
                       float inside, float* w) {
  f32x4 b[kTerms / 4];
  for (uint32_t i = 0; i < kTerms / 4; ++i) b[i] = simd::load(basis + 4 * i);
  for (uint32_t c = 0; c < components; c += 4) {
    f32x4 acc[4];
    for (uint32_t k = 0; k < 4; ++k) {
      acc[k] = simd::zero();
      // Rows past the end stay zero, which gives the transpose defined lanes without reading
      // beyond the matrix. With 38 components the last pass starts at 36 and has two real rows.
      if (c + k >= components) continue;
      const float* row = matrix + (c + k) * kTerms;
      for (uint32_t i = 0; i < kTerms / 4; ++i) acc[k] = simd::fmadd(simd::load(row + 4 * i), b[i], acc[k]);
    }
    // After the transpose, lane k of each vector comes from row k, so adding the four vectors
    // yields the four row sums at once.
    simd::transpose(acc[0], acc[1], acc[2], acc[3]);
    alignas(16) float sums[4];
    simd::store(sums, simd::mul(simd::add(simd::add(acc[0], acc[1]), simd::add(acc[2], acc[3])), simd::splat(scale)));
    for (uint32_t k = 0; k < 4 && c + k < components; ++k) w[c + k] = sums[k];
  }
  // Added after the scaling, so it is independent of scale. With no components w has not been
  // written and must be left alone.
  if (components != 0) w[0] += inside;
}

// One ear's response: sum_c w[c] S[b][c] over the first `used` of the
// spectra's components, four groups of bands at a time; with real spectra
// only the real parts (the imaginary ones are 0).
void ear_response(const float* spectra, uint32_t components, uint32_t used, bool real, const float* w, float* out) {
  constexpr uint32_t kTogether = 4;
  // Guarantees that the last pass does not run beyond the final group.
  static_assert(kGroups % kTogether == 0);
  for (uint32_t g0 = 0; g0 < kGroups; g0 += kTogether) {
    Cx acc[kTogether];
    for (Cx& a : acc) a = {simd::zero(), simd::zero()};
    for (uint32_t c = 0; c < used; ++c) {
      const f32x4 weight = simd::splat(w[c]);
      for (uint32_t k = 0; k < kTogether; ++k) {
        // Spectra are ordered by band group, then by component, eight floats each. The stride is
        // the full component count even when fewer are used: with 38 components, group 2,
        // component 5 starts at (2 * 38 + 5) * 8 = 648.
        const float* s = spectra + ((g0 + k) * components + c) * 8;
        acc[k].re = simd::fmadd(simd::load(s), weight, acc[k].re);
        if (!real) acc[k].im = simd::fmadd(simd::load(s + 4), weight, acc[k].im);
      }
    }
    for (uint32_t k = 0; k < kTogether; ++k) store_cx(out + 8 * (g0 + k), acc[k]);
  }
}

// The model's responses and sends of one HRTF object.
void model_responses(const kestrin_direct_state* s, const kestrin_pca_tuning* pca, const kestrin_bed_position& r,
                     bool identity, bool no_reverb, float k, kestrin_direct_node* node) {
  const kestrin_distance_group& grp = group_of(s, pca, r.group);
  Vec3 p;
  float d;
  VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&grp, &r, &p.x, &p.y, &p.z, &d, pca->warp);
  // The distance from before the rotation is still used as the length of p, which holds as long as
  // the matrix is a pure rotation.
  if (!identity && r.head_tracked != 0) p = rotate(p, s->orientation);
  // An object at the centre has no direction, so the positive x axis stands in and the division by
  // d is avoided.
  const Vec3 u = d > kTiny ? Vec3{p.x / d, p.y / d, p.z / d} : Vec3{1.0f, 0.0f, 0.0f};
  const float near = std::max(d, grp.min_distance);
  // Is 1 outside the minimum distance and falls linearly to 0 at the centre. It later fades
  // between the directional response and the fixed share of the first component.
  const float ratio = d > grp.min_distance ? 1.0f : d / grp.min_distance;

  // Interaural delay and the far ear; the phase table turns it into a lag.
  alignas(16) float basis_left[kTerms], basis_right[kTerms];
  float tau;
  const bool left_far = pca_hrtf_calc_ec_delays_unit(pca, &grp, basis_left, basis_right, &tau, u.x, u.y, u.z, near,
                                                     ratio) != 0;
  // Bounded by the size of the phase arrays below.
  const uint32_t phases = std::min(pca->phase_count, kBands);
  const uint32_t phase_groups = groups_of(phases);
  alignas(16) float phase_re[kBands], phase_im[kBands];
  {
    // A running product builds the phase. Kind 1 takes the next step angle and applies it, kind 0
    // applies the previous step again, and any other kind repeats the last phase. Kinds 1, 0, 0
    // with a first angle of 0.1 give phases 0.1, 0.2 and 0.3.
    float fr = 1.0f, fi = 0.0f, rr = 1.0f, ri = 0.0f;
    uint32_t step = 0;
    for (uint32_t j = 0; j < phases; ++j) {
      const int32_t kind = pca->phase_kinds[j];
      if (kind == 1) {
        // The step index advances for kind 1 alone, so phase_steps needs one entry for each band
        // of that kind, not one per band.
        const float theta = tau * pca->phase_steps[step++];
        rr = std::cos(theta);
        ri = std::sin(theta);
      }
      if (kind == 0 || kind == 1) {
        const float nr = fr * rr - fi * ri;
        fi = fr * ri + fi * rr;
        fr = nr;
      }
      phase_re[j] = fr;
      phase_im[j] = fi;
    }
    // Fills the last group with a factor of 1, so that its spare lanes pass through the
    // multiplication unchanged. With 30 phase bands these are lanes 30 and 31.
    for (uint32_t j = phases; j < 4 * phase_groups; ++j) {
      phase_re[j] = 1.0f;
      phase_im[j] = 0.0f;
    }
  }

  // Per-ear bases and factors: the nearer ear gets the larger factor.
  const float e3 = pca->head_geometry[3], shadow = pca->head_geometry[4];
  float f_left = kHalfSqrt2, f_right = kHalfSqrt2, inside = kInsideCentred;
  Vec3 send_dir = u;
  // With both values zero the ears coincide: they share one basis and the equal factors set above.
  if (e3 != 0.0f || shadow != 0.0f) {
    // The ear offset as a fraction of the object's distance; subtracting it from y gives the
    // direction seen from the left ear, and adding it the one from the right. Both vectors are
    // normalised before their bases are evaluated.
    const float e = e3 * grp.inverse_distance_scale / near;
    const Vec3 l = {u.x, u.y - e, u.z}, rt = {u.x, u.y + e, u.z};
    const float dl = length_of(l), dr = length_of(rt);
    send_dir = {l.x / dl, l.y / dl, l.z / dl};
    pca_hrtf_local_xyz_to_pan(basis_left, send_dir.x, send_dir.y, send_dir.z);
    pca_hrtf_local_xyz_to_pan(basis_right, rt.x / dr, rt.y / dr, rt.z / dr);
    float wl = 0.0f, wr = 0.0f;
    for (uint32_t i = 0; i < kTerms; ++i) {
      wl += pca->delay_weights_left[i] * basis_left[i];
      wr += pca->delay_weights_right[i] * basis_right[i];
    }
    // An ear's path is its distance plus a shadow term, and a negative shadow weight counts as 0.
    const float pl = near * dl + std::max(0.0f, wl) * shadow * grp.inverse_distance_scale;
    const float pr = near * dr + std::max(0.0f, wr) * shadow * grp.inverse_distance_scale;
    const float norm = std::sqrt(pl * pl + pr * pr);
    // Each ear takes the other's path length, so the shorter path gets more gain and the squares
    // sum to 1. With u = (0, 1, 0), e = 0.25 and no shadow the paths are in the ratio 0.75 to
    // 1.25, giving about 0.857 on the left and 0.514 on the right.
    f_left = pr / norm;
    f_right = pl / norm;
    inside = kInsideEars;
  } else {
    pca_hrtf_local_xyz_to_pan(basis_left, u.x, u.y, u.z);
    std::memcpy(basis_right, basis_left, sizeof basis_left);
  }

  // Zero here has two effects for an object without reverberation: the attenuation under the root
  // becomes 1, and the sends become 0.
  const float m = no_reverb ? 0.0f : d * pca->distance_factor * grp.distance_scale;
  const float g = static_cast<float>(r.gain) * kQ12 / std::sqrt(1.0f + k * m * m);
  // One send without direction and three weighted by the direction's components. They carry the
  // factor m on top of the direct gain, so reverberation gains on the direct sound with distance.
  const float sends[4] = {1.0f, send_dir.x, send_dir.y, send_dir.z};
  for (uint32_t j = 0; j < 4; ++j) node->sends[j] = m * g * sends[j];

  const uint32_t used = std::min(pca->components, kMaxComponents);
  alignas(16) float w_left[kMaxComponents], w_right[kMaxComponents];
  // The ratio splits the gain between the directional weights and the fixed share. At the centre
  // the ratio is 0 and just the first component's fixed share is left.
  component_weights(pca->weights_left, used, basis_left, g * ratio * f_left, g * (1.0f - ratio) * inside, w_left);
  component_weights(pca->weights_right, used, basis_right, g * ratio * f_right, g * (1.0f - ratio) * inside,
                    w_right);
  alignas(16) float h_left[kEarFloats], h_right[kEarFloats];
  const bool real = pca->spectra_are_real != 0;
  ear_response(pca->spectra_left, pca->components, used, real, w_left, h_left);
  ear_response(pca->spectra_right, pca->components, used, real, w_right, h_right);

  // The lag is applied to the far ear alone, so this must come before the packing below, which
  // copies from the same array.
  float* far = left_far ? h_left : h_right;
  for (uint32_t gi = 0; gi < phase_groups; ++gi) {
    const Cx h = load_cx(far + 8 * gi);
    const Cx ph = {simd::load(phase_re + 4 * gi), simd::load(phase_im + 4 * gi)};
    store_cx(far + 8 * gi, cmul_add({simd::zero(), simd::zero()}, h, ph));
  }

  // Complex spectra keep the plain layout, with left in first and right in second. Both flags at 0
  // tell process_block so.
  if (pca->spectra_are_real == 0) {
    std::memcpy(node->first, h_left, sizeof h_left);
    std::memcpy(node->second, h_right, sizeof h_right);
    node->u.swap_ears = 0;
    node->mixed_format = 0;
    return;
  }
  // Mixed layout: the far ear complex over the phase groups and real above,
  // the near ear real throughout.
  const float* near_ear = left_far ? h_right : h_left;
  // With 8 phase groups of 20 this stores 8 * 8 complex floats and then 12 * 4 real ones, 112 in
  // all. The imaginary parts dropped above the phase groups are zero, because the spectra are real
  // and no phase was applied there.
  std::memcpy(node->first, far, phase_groups * 8 * sizeof(float));
  for (uint32_t gi = phase_groups; gi < kGroups; ++gi)
    std::memcpy(node->first + 8 * phase_groups + 4 * (gi - phase_groups), far + 8 * gi, 4 * sizeof(float));
  for (uint32_t gi = 0; gi < kGroups; ++gi) std::memcpy(node->second + 4 * gi, near_ear + 8 * gi, 4 * sizeof(float));
  // Exactly one of the two flags is set, which marks the mixed layout and also names the far ear:
  // mixed_format for the left, swap_ears for the right.
  node->mixed_format = left_far ? 1 : 0;
  node->u.swap_ears = left_far ? 0 : 1;
}

// Responses and sends of a speaker slot's precomputed pair, or false when the
// slot lacks either response.
bool speaker_responses(const kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                       const kestrin_speaker_tuning* speaker, const kestrin_bed_position& r, float k,
                       kestrin_direct_node* node) {
  const int32_t slot = speaker_slot(r);
  // Failures return before the node is touched, and the caller then falls back to model_responses.
  if (slot < 0) return false;
  const kestrin_speaker_hrtf* left = speaker->left[slot];
  const kestrin_speaker_hrtf* right = speaker->right[slot];
  if (left == nullptr || right == nullptr || left->hrtf == nullptr || right->hrtf == nullptr) return false;
  const kestrin_distance_group& grp = group_of(s, pca, r.group);
  float f, side, h, d;
  // Just the distance is used from this call; the direction is already part of the stored
  // responses.
  VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&grp, &r, &f, &side, &h, &d, pca->warp);
  const float m = d * pca->distance_factor * grp.distance_scale;
  const float g = static_cast<float>(r.gain) * kQ12 / std::sqrt(1.0f + k * m * m);
  for (uint32_t i = 0; i < kEarFloats; ++i) {
    node->first[i] = g * left->hrtf[i];
    node->second[i] = g * right->hrtf[i];
  }
  const float* sends = speaker->sends[slot];
  // A slot may have responses but no sends, in which case it feeds nothing to the reverberation.
  for (uint32_t j = 0; j < 4; ++j) node->sends[j] = sends != nullptr ? m * g * sends[j] : 0.0f;
  node->u.swap_ears = 0;
  node->mixed_format = 0;
  return true;
}

// Appends to a list kept in object order.
struct ListTail {
  // Points at the link to fill next: the list head at first, later the last node's own next field.
  // An empty list therefore needs no separate case.
  kestrin_direct_node** next;
  void append(kestrin_direct_node* node) {
    // Nodes are reused from one update to the next, so an old link has to be cleared.
    node->next = nullptr;
    *next = node;
    next = &node->next;
  }
};

}  // namespace

extern "C" {

const char* VEK_CPDP_PVT_kestrin_direct_get_version(void) { return "1.2.1"; }

// An object takes 1280 bytes of responses, 16 of sends and a 48-byte node, 1344 in all, which fits
// the 1360 allowed.
uint64_t VEK_CPDP_PVT_pca_hrtf_query_memory(uint32_t n) { return 1360ull * n + 227; }
uint64_t VEK_CPDP_PVT_pca_hrtf_query_scratch(uint32_t n) { return 16ull * n + 702; }
uint64_t VEK_CPDP_PVT_kestrin_direct_query_memory(uint32_t n) { return 1408ull * n + 585; }
// This is the model's own scratch size plus one 8-byte channel pointer per object and 7 bytes to
// align that array.
uint64_t VEK_CPDP_PVT_kestrin_direct_query_scratch(uint32_t n) { return 24ull * n + 709; }

pca_hrtf* VEK_CPDP_PVT_pca_hrtf_init(uint32_t n, void* memory) {
  auto* block = vek::device::align_up<pca_hrtf>(memory, 8);
  std::memset(block, 0, sizeof *block);
  // The start is aligned to 32 bytes, and an object's area is a multiple of 32 bytes long, so each
  // object's responses begin aligned.
  block->responses = vek::device::align_up<float>(block + 1, 32);
  block->sends = block->responses + n * kObjectFloats;
  block->nodes = vek::device::align_up<kestrin_direct_node>(block->sends + 4 * n, 8);
  std::memset(block->responses, 0, n * kObjectFloats * sizeof(float));
  std::memset(block->sends, 0, 4 * n * sizeof(float));
  std::memset(block->nodes, 0, n * sizeof(kestrin_direct_node));
  return block;
}

kestrin_direct_state* VEK_CPDP_PVT_kestrin_direct_init(uint32_t capacity, uint32_t attenuation_off, void* memory) {
  auto* s = vek::device::align_up<kestrin_direct_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  // The records are laid out for the full capacity and the object block follows them, so a later
  // reset can rebuild that block for any count up to the capacity.
  s->stored = vek::device::align_up<kestrin_bed_position>(s + 1, 8);
  s->pca_memory = reinterpret_cast<uint8_t*>(s->stored + capacity);
  s->capacity = capacity;
  s->attenuation_off = attenuation_off;
  for (int i = 0; i < 9; ++i) s->orientation[i] = i % 4 == 0 ? 16384 : 0;
  // Negative means that switch_on uses the tuning's default until a caller sets a value.
  s->crossfeed_bypass = s->head_tracking = s->near_is_anechoic = -1;
  VEK_CPDP_PVT_kestrin_direct_process_reset(s, 0);
  return s;
}

void VEK_CPDP_PVT_kestrin_direct_process_reset(kestrin_direct_state* s, uint32_t n) {
  // Nothing beyond the memory reserved at init may be laid out.
  n = std::min(n, s->capacity);
  // Rebuilds the block in the same memory, so pointers to earlier nodes or responses no longer
  // hold valid data. The orientation and the switches survive a reset.
  s->objects = VEK_CPDP_PVT_pca_hrtf_init(n, s->pca_memory);
  std::memset(s->stored, 0, s->capacity * sizeof(kestrin_bed_position));
  s->object_count = n;
  s->active_count = 0;
  s->silence_slots = 0;
  s->global_gain = 1.0f;
  // Needed because the stored records are now zero: a new record that is itself all zero would
  // compare as unchanged and never get its responses.
  s->recompute_all = 1;
  // The rate, filter, centres and inverse rate form one set. A tuning with another rate replaces
  // them at the next metadata update.
  s->sample_rate = 48000;
  s->lfe_filter = VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K;
  s->band_centres = VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR48K;
  s->inverse_rate = 1.0f / 48000.0f;
}

uint32_t VEK_CPDP_PVT_kestrin_direct_get_num_objects(const kestrin_direct_state* s) { return s->object_count; }

void compute_group_scale_coeffs(const float in[8], kestrin_distance_group out[4], float d0, float d1, float d2,
                                float d3, float d4) {
  // Box of one axis: the inputs' half-widths around their offsets, times t.
  auto box = [&](kestrin_distance_group& g, float t) {
    // Treats six consecutive floats from front_min as minimum and maximum pairs for three axes, so
    // the order of those fields in the struct must not change.
    float* limits = &g.front_min;
    for (int a = 0; a < 3; ++a) {
      // With in[5] = 0.03125, in[2] = 0.5 and t = 1 the first axis runs from -0.75 to 0.25. Limits
      // beyond -1 and 1 are cut off.
      limits[2 * a] = std::max(-1.0f, -16.0f * in[5 + a] * (1.0f + in[2 + a]) * t);
      limits[2 * a + 1] = std::min(1.0f, 16.0f * in[5 + a] * (1.0f - in[2 + a]) * t);
    }
  };
  kestrin_distance_group& g0 = out[0];
  box(g0, 1.0f);
  g0.distance_scale = 4.0f * d1;
  // Requires a d1 other than zero.
  g0.inverse_distance_scale = 1.0f / (4.0f * d1);
  g0.side_scale = std::clamp(4.0f * in[0], -1.0f, 1.0f);
  g0.height_scale = std::clamp(4.0f * in[1], -1.0f, 1.0f);
  g0.front_scale = 1.0f;
  g0.min_distance = 0.1f;
  // The constant is 0.25 squared, so v is at least 0.25 and cannot be zero in the division below.
  // With in[0] and in[1] both 0, q becomes 0.24975 / 0.25 = 0.999.
  const float v = std::sqrt(in[0] * in[0] + in[1] * in[1] + 0.0625f);
  const float spans[3] = {d0 * d2, d0 * d3, d0 * d4};
  for (int k = 0; k < 3; ++k) {
    kestrin_distance_group& g = out[k + 1];
    float q = v > 0.24975f ? 0.24975f / v : 1.0f;
    float t;
    // A short span lowers q and leaves the distances unscaled; a longer one keeps q and shrinks
    // the box and minimum distance by t. A span of twice q / 64 gives t = 0.5, a distance scale of
    // 2 and a minimum distance of 0.05.
    if (q / 64.0f > spans[k]) {
      t = 1.0f;
      q = 64.0f * spans[k];
      g.distance_scale = 1.0f;
      g.min_distance = 0.1f;
    } else {
      t = (q / 64.0f) / spans[k];
      g.distance_scale = 1.0f / t;
      g.min_distance = 0.1f * t;
    }
    g.front_scale = q;
    g.side_scale = std::clamp(4.0f * in[0] * q, -1.0f, 1.0f);
    g.height_scale = std::clamp(4.0f * in[1] * q, -1.0f, 1.0f);
    g.inverse_distance_scale = 1.0f / g.distance_scale;
    box(g, t);
  }
}

void VEK_CPDP_PVT_kestrin_direct_update_metadata(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                                 const kestrin_speaker_tuning* speaker,
                                                 const kestrin_bed_position* records, uint32_t n,
                                                 const int32_t* orientation, void* /*scratch*/, float global_gain) {
  const float k = s->attenuation_off != 0 ? 0.0f : pca->distance_attenuation;
  bool orientation_changed = false;
  // A null orientation keeps the stored one, and an equal one is not treated as a change, which
  // avoids needless recomputation.
  if (orientation != nullptr && std::memcmp(orientation, s->orientation, sizeof s->orientation) != 0) {
    std::memcpy(s->orientation, orientation, sizeof s->orientation);
    orientation_changed = true;
  }
  // Tested after the copy above, so it describes the orientation that applies to this update.
  const bool identity = n == 0 || is_identity(s->orientation);
  // Without new records the earlier count stays valid, and the loop below does not count again.
  if (records != nullptr) s->active_count = 0;
  const bool gain_changed = global_gain != s->global_gain;
  s->global_gain = global_gain;
  if (pca->sample_rate != s->sample_rate) select_rate_tables(s, pca->sample_rate);

  pca_hrtf* block = s->objects;
  // The lists are rebuilt on each update because a record can change its kind; the nodes and their
  // computed responses stay where they are.
  block->hrtf_list = block->lfe_list = block->panned_list = nullptr;
  ListTail hrtf{&block->hrtf_list}, lfe{&block->lfe_list}, panned{&block->panned_list};
  const bool anechoic = switch_on(s->near_is_anechoic, pca->near_is_anechoic);
  n = std::min(n, s->object_count);
  uint32_t hrtf_count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const kestrin_bed_position& r = records != nullptr ? records[i] : s->stored[i];
    // A byte comparison with the record from the last update. An unchanged object keeps its
    // responses, so the costly model runs only where something moved.
    const bool changed = s->recompute_all != 0 || (records != nullptr && std::memcmp(&r, &s->stored[i], sizeof r) != 0);
    // Counts objects in group 2 and above, the ones that keep the room running in
    // kestrin_is_room_on_block.
    if (records != nullptr && r.is_lfe == 0 && r.group >= 2) ++s->active_count;
    kestrin_direct_node* node = block->nodes + i;
    float* area = block->responses + i * kObjectFloats;
    if (r.is_lfe != 0) {
      lfe.append(node);
      // The global gain enters the LFE gain alone, so a change of it refreshes no other kind of
      // object.
      if (changed || gain_changed) {
        node->u.gain = static_cast<float>(r.gain) * kQ12 * global_gain;
        node->channel = i;
      }
    } else if (r.group == 0) {
      panned.append(node);
      node->first = area;
      node->second = area + kBands;
      node->channel = i;
      if (changed || orientation_changed) pan_gains(s, pca, r, identity, node->first, node->second);
    } else {
      hrtf.append(node);
      ++hrtf_count;
      node->no_reverb = anechoic && r.group == 1 ? 1 : 0;
      node->first = area;
      node->second = area + kEarFloats;
      node->sends = block->sends + 4 * i;
      node->channel = i;
      // Turning the head affects an HRTF object just when it is head-tracked, so fixed ones keep
      // their responses.
      if (changed || (orientation_changed && r.head_tracked != 0)) {
        // A stored speaker pair is valid for the unrotated direction, so it is used while the
        // orientation is the identity or the record ignores the head. The call has to come last,
        // as it writes the node.
        const bool precomputed = (r.is_bed != 0 || r.is_isf != 0) && speaker != nullptr &&
                                 (identity || r.head_tracked == 0) && speaker_responses(s, pca, speaker, r, k, node);
        if (!precomputed) model_responses(s, pca, r, identity, node->no_reverb != 0, k, node);
      }
    }
    // Saved after the comparison; saving earlier would hide the change.
    if (records != nullptr) s->stored[i] = r;
  }
  block->hrtf_count = hrtf_count;
  s->recompute_all = 0;
}

void VEK_CPDP_PVT_kestrin_direct_process_block(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                               zyl_cplx** const* channels, uint32_t slot, float* fdn_input,
                                               float* acc_left, float* acc_right, uint32_t direct_enabled,
                                               uint32_t room, uint32_t bands) {
  const pca_hrtf* block = s->objects;
  if (room != 0 && bands != 0 && fdn_input != nullptr) {
    // Limited to the groups that exist, whatever band count the caller passes.
    const uint32_t groups = std::min(groups_of(bands), kGroups);
    for (const kestrin_direct_node* node = block->hrtf_list; node != nullptr; node = node->next) {
      if (node->no_reverb != 0) continue;
      const zyl_cplx* x = channels[node->channel][slot];
      f32x4 send[kNetworkLines];
      for (uint32_t j = 0; j < kNetworkLines; ++j) send[j] = simd::splat(node->sends[j]);
      for (uint32_t g = 0; g < groups; ++g) {
        const Cx v = load_slot_group(x, g);
        float* in = fdn_input + g * 8 * kNetworkLines;
        for (uint32_t j = 0; j < kNetworkLines; ++j)
          store_cx(in + 8 * j, scale_add(load_cx(in + 8 * j), send[j], v));
      }
    }
  }
  if (direct_enabled != 0) {
    // Must match the value used when model_responses packed the node, since it fixes where the
    // real part of the far response begins.
    const uint32_t phase_groups = groups_of(std::min(pca->phase_count, kBands));
    for (const kestrin_direct_node* node = block->hrtf_list; node != nullptr; node = node->next) {
      const zyl_cplx* x = channels[node->channel][slot];
      if (node->u.swap_ears == 0 && node->mixed_format == 0) {
        for (uint32_t g = 0; g < kGroups; ++g) {
          const Cx v = load_slot_group(x, g);
          store_cx(acc_left + 8 * g, cmul_add(load_cx(acc_left + 8 * g), v, load_cx(node->first + 8 * g)));
          store_cx(acc_right + 8 * g, cmul_add(load_cx(acc_right + 8 * g), v, load_cx(node->second + 8 * g)));
        }
        continue;
      }
      // Maps the stored far and near responses back to the ears: first belongs to the far ear and
      // second to the near one.
      float* far_acc = node->u.swap_ears != 0 ? acc_right : acc_left;
      float* near_acc = node->u.swap_ears != 0 ? acc_left : acc_right;
      for (uint32_t g = 0; g < kGroups; ++g) {
        const Cx v = load_slot_group(x, g);
        const Cx far = load_cx(far_acc + 8 * g);
        store_cx(far_acc + 8 * g,
                 g < phase_groups
                     ? cmul_add(far, v, load_cx(node->first + 8 * g))
                     : scale_add(far, simd::load(node->first + 8 * phase_groups + 4 * (g - phase_groups)), v));
        store_cx(near_acc + 8 * g, scale_add(load_cx(near_acc + 8 * g), simd::load(node->second + 4 * g), v));
      }
    }
  }
  // The LFE is mixed in even when the direct path is disabled. Its real filter covers the lowest
  // groups and adds the same signal to both ears.
  for (const kestrin_direct_node* node = block->lfe_list; node != nullptr; node = node->next) {
    const zyl_cplx* x = channels[node->channel][slot];
    const f32x4 gain = simd::splat(node->u.gain);
    for (uint32_t g = 0; g < kLfeGroups; ++g) {
      const Cx v = load_slot_group(x, g);
      const f32x4 filter = simd::mul(simd::load(s->lfe_filter + 4 * g), gain);
      store_cx(acc_left + 8 * g, scale_add(load_cx(acc_left + 8 * g), filter, v));
      store_cx(acc_right + 8 * g, scale_add(load_cx(acc_right + 8 * g), filter, v));
    }
  }
  // Panned objects belong to the direct path and are skipped with it.
  if (direct_enabled == 0) return;
  for (const kestrin_direct_node* node = block->panned_list; node != nullptr; node = node->next) {
    const zyl_cplx* x = channels[node->channel][slot];
    for (uint32_t g = 0; g < kGroups; ++g) {
      const Cx v = load_slot_group(x, g);
      store_cx(acc_left + 8 * g, scale_add(load_cx(acc_left + 8 * g), simd::load(node->first + 4 * g), v));
      store_cx(acc_right + 8 * g, scale_add(load_cx(acc_right + 8 * g), simd::load(node->second + 4 * g), v));
    }
  }
}

uint32_t VEK_CPDP_PVT_kestrin_is_room_on_block(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                               uint32_t room_on) {
  // Without objects there is no activity to judge, so the caller's choice stands.
  if (s->object_count == 0) return room_on;
  if (s->active_count != 0) {
    s->silence_slots = 0;
    return room_on;
  }
  // Each call counts one slot, so this must run once per slot. With a hangover of 3, the room
  // setting stays unchanged for three idle slots and the last line decides from the fourth on.
  if (s->silence_slots < pca->hangover_slots) {
    ++s->silence_slots;
    return room_on;
  }
  return room_on != 0 && !switch_on(s->near_is_anechoic, pca->near_is_anechoic) ? 1u : 0u;
}

void VEK_CPDP_PVT_interleave_and_offset_store(const float* src, zyl_cplx* dst, uint32_t stride, uint32_t offset,
                                              uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    // Band 6 with offset 0 is lane 2 of group 1: its real part is at stride + 2 and its imaginary
    // part at stride + 6. A stride of 32 picks one network line and a stride of 8 reads an ear
    // accumulator.
    const uint32_t band = 4 * offset + k;
    const float* group = src + (band / 4) * stride;
    dst[k] = {group[band % 4], group[4 + band % 4]};
  }
}

void VEK_CPDP_PVT_kestrin_direct_process_bf1_premix_mexo_output(kestrin_direct_state* s,
                                                                 const kestrin_pca_tuning* pca,
                                                                 const kestrin_speaker_tuning* speaker,
                                                                 const clvec_buffer* in, uint32_t n,
                                                                 const kestrin_bed_position* records,
                                                                 clvec_buffer* sends, clvec_buffer* out,
                                                                 void* scratch) {
  if (pca == nullptr || out->channel_capacity < 2 || sends->channel_capacity < 1) return;
  // A count above the capacity, or above the input's channels, is treated as no objects; the slots
  // are still written, with silence.
  const uint32_t c = n <= s->capacity && in->channels >= n ? n : 0;
  // A changed count discards the stored records and the idle counter, and the update below then
  // recomputes everything.
  if (c != s->object_count) VEK_CPDP_PVT_kestrin_direct_process_reset(s, c);
  auto** channels = vek::device::align_up<zyl_cplx**>(scratch, 8);
  for (uint32_t i = 0; i < c; ++i) channels[i] = in->channel_table[i];
  // Passes no orientation, so the one already in the state remains in force.
  VEK_CPDP_PVT_kestrin_direct_update_metadata(s, pca, speaker, records, c, nullptr, channels + c, 1.0f);
  // Up to three send channels get the first, undirected line alone; with more, as many of the four
  // lines are written as the capacity allows.
  const uint32_t lines = sends->channels <= 3 ? 1 : std::min(kNetworkLines, sends->channel_capacity);
  const uint32_t slots = std::min({in->slots, out->slots, sends->slots});
  for (uint32_t slot = 0; slot < slots; ++slot) {
    const uint32_t room = VEK_CPDP_PVT_kestrin_is_room_on_block(s, pca, 1);
    // The block function adds to its buffers, so these must start at zero in each slot.
    alignas(32) float line_buffer[kGroups * 8 * kNetworkLines] = {};
    alignas(32) float left[kEarFloats] = {}, right[kEarFloats] = {};
    VEK_CPDP_PVT_kestrin_direct_process_block(s, pca, channels, slot, line_buffer, left, right, 1, room,
                                              KESTRIN_BANDS);
    for (uint32_t j = 0; j < lines; ++j) {
      zyl_cplx* dst = sends->channel_table[j][slot];
      VEK_CPDP_PVT_interleave_and_offset_store(line_buffer + 8 * j, dst, 8 * kNetworkLines, 0, KESTRIN_BANDS);
      for (uint32_t b = 0; b < KESTRIN_BANDS; ++b) {
        dst[b].re *= 0.03125f;
        dst[b].im *= 0.03125f;
      }
    }
    // Writes all 80 band slots, three more than the sends get, so the output slots must have room
    // for them.
    VEK_CPDP_PVT_interleave_and_offset_store(left, out->channel_table[0][slot], 8, 0, kBands);
    VEK_CPDP_PVT_interleave_and_offset_store(right, out->channel_table[1][slot], 8, 0, kBands);
  }
}

}  // extern "C"

// The state, records and object block fit the queried bytes at any alignment.
static_assert(sizeof(kestrin_direct_state) + 7 + sizeof(pca_hrtf) + 7 + 31 <= 585, "direct path state too large");
// The node counts towards the queried bytes per object: of the 1408, responses, sends and node
// take 1344, which leaves 64 for the stored record.
static_assert(sizeof(kestrin_direct_node) == 48, "object node size");
