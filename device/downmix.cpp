// Simple downmixer and channel pair shuffle on band-domain buffers. Every
// gain is real, so the stages work on the interleaved floats of a slot: two
// vectors (four bands) at a time, then the remaining floats singly, with the
// same multiplies and adds in both forms so that their results are the same.
#include "vek/downmix.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;

constexpr float kHalfRoot2 = 0.70710677f;

// Tests the five low address bits, which are zero at multiples of 32 bytes, the size of four
// complex values.
bool aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// The strict routine is taken when the count is a multiple of four and both pointers lie on
// 32-byte boundaries; one miss sends the whole copy to the flexible routine. With n = 77 the count
// test fails (77 & 3 = 1), whatever the addresses are.
void copy_bands(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) {
  if ((n & 3u) == 0 && aligned32(dst) && aligned32(src)) {
    ZYL_CLcopyCLU_strict(dst, src, n);
  } else {
    zyl_CLcopyCLU_flex(dst, src, n);
  }
}

// Follows the same rule as copy_bands, with one pointer to test.
void zero_bands(zyl_cplx* v, uint32_t n) {
  if ((n & 3u) == 0 && aligned32(v)) {
    ZYL_CLzeroCLU_strict(v, n);
  } else {
    zyl_CLzeroCLU_flex(v, n);
  }
}

// Band k's real part is float 2k and its imaginary part float 2k + 1. This relies on zyl_cplx
// being two floats without padding.
float* floats(zyl_cplx* v) { return reinterpret_cast<float*>(v); }
const float* floats(const zyl_cplx* v) { return reinterpret_cast<const float*>(v); }

// Runs op(vector form, scalar form) over the 2n floats of n complex values.
template <typename Vec, typename Scalar>
void for_floats(uint32_t n, Vec vec, Scalar scalar) {
  // Widened before doubling, so that a large band count cannot wrap in 32 bits.
  const std::size_t count = 2u * static_cast<std::size_t>(n);
  std::size_t i = 0;
  // For n = 77 there are 154 floats: 19 passes cover 0 to 151 and the scalar loop takes 152 and
  // 153. Neither loop runs for n = 0.
  for (; i + 8 <= count; i += 8) {
    vec(i);
    vec(i + 4);
  }
  // The count is even and the loop above takes eight at a time, so 0, 2, 4 or 6 floats are left.
  for (; i < count; ++i) scalar(i);
}

// x += g * y
void add_scaled(zyl_cplx* x, float g, const zyl_cplx* y, uint32_t n) {
  float* xf = floats(x);
  const float* yf = floats(y);
  const simd::f32x4 gv = simd::splat(g);
  for_floats(
      n, [&](std::size_t i) { simd::store(xf + i, simd::add(simd::load(xf + i), simd::mul(gv, simd::load(yf + i)))); },
      [&](std::size_t i) { xf[i] = xf[i] + g * yf[i]; });
}

// x += g * (y + z)
void add_scaled_sum(zyl_cplx* x, float g, const zyl_cplx* y, const zyl_cplx* z, uint32_t n) {
  float* xf = floats(x);
  const float* yf = floats(y);
  const float* zf = floats(z);
  const simd::f32x4 gv = simd::splat(g);
  for_floats(
      n,
      [&](std::size_t i) {
        const simd::f32x4 s = simd::add(simd::load(yf + i), simd::load(zf + i));
        simd::store(xf + i, simd::add(simd::load(xf + i), simd::mul(gv, s)));
      },
      [&](std::size_t i) { xf[i] = xf[i] + g * (yf[i] + zf[i]); });
}

// out = g * (x + y); out may be x or y.
void scaled_sum(zyl_cplx* out, float g, const zyl_cplx* x, const zyl_cplx* y, uint32_t n) {
  float* of = floats(out);
  const float* xf = floats(x);
  const float* yf = floats(y);
  const simd::f32x4 gv = simd::splat(g);
  for_floats(
      n, [&](std::size_t i) { simd::store(of + i, simd::mul(gv, simd::add(simd::load(xf + i), simd::load(yf + i)))); },
      [&](std::size_t i) { of[i] = g * (xf[i] + yf[i]); });
}

// out = a * x + b * y; out may be x or y.
void linear2(zyl_cplx* out, float a, const zyl_cplx* x, float b, const zyl_cplx* y, uint32_t n) {
  float* of = floats(out);
  const float* xf = floats(x);
  const float* yf = floats(y);
  const simd::f32x4 av = simd::splat(a);
  const simd::f32x4 bv = simd::splat(b);
  for_floats(
      n,
      [&](std::size_t i) {
        simd::store(of + i, simd::add(simd::mul(av, simd::load(xf + i)), simd::mul(bv, simd::load(yf + i))));
      },
      [&](std::size_t i) { of[i] = a * xf[i] + b * yf[i]; });
}

// out = g * x; out may be x.
void scaled(zyl_cplx* out, float g, const zyl_cplx* x, uint32_t n) {
  float* of = floats(out);
  const float* xf = floats(x);
  const simd::f32x4 gv = simd::splat(g);
  for_floats(
      n, [&](std::size_t i) { simd::store(of + i, simd::mul(gv, simd::load(xf + i))); },
      [&](std::size_t i) { of[i] = g * xf[i]; });
}

// The 2x2 mix a' = m00 a + m01 b, b' = m10 a + m11 b over n complex values,
// in place: each position reads both inputs before it writes either.
void mix2(zyl_cplx* a, zyl_cplx* b, uint32_t n, float m00, float m01, float m10, float m11) {
  float* af = floats(a);
  float* bf = floats(b);
  const simd::f32x4 v00 = simd::splat(m00), v01 = simd::splat(m01);
  const simd::f32x4 v10 = simd::splat(m10), v11 = simd::splat(m11);
  for_floats(
      n,
      [&](std::size_t i) {
        // Both inputs are held in locals, because the second row still needs the old value of a
        // after the first store has replaced it.
        const simd::f32x4 x = simd::load(af + i), y = simd::load(bf + i);
        simd::store(af + i, simd::add(simd::mul(v00, x), simd::mul(v01, y)));
        simd::store(bf + i, simd::add(simd::mul(v10, x), simd::mul(v11, y)));
      },
      [&](std::size_t i) {
        const float x = af[i], y = bf[i];
        af[i] = m00 * x + m01 * y;
        bf[i] = m10 * x + m11 * y;
      });
}

// Channel indices of the current layout.
enum : uint32_t { L = 0, R = 1, C = 2, LFE = 3, LS = 4, RS = 5, LB = 6, RB = 7 };

// The layouts the downmixer knows, told apart by channel and height count.
enum class Layout { mono, stereo, s51, s71, s512, s712, s514, s714, other };

// Counts 8 and 10 each stand for two layouts, which the height count separates: 10 channels are
// 7.1.2 with 2 heights and 5.1.4 with 4. For the other known counts the heights argument is
// ignored. An unmatched pair gives Layout::other, which convert rejects.
Layout source_layout(uint32_t channels, uint32_t heights) {
  switch (channels) {
    case 1: return Layout::mono;
    case 2: return Layout::stereo;
    case 6: return Layout::s51;
    case 8: return heights == 0 ? Layout::s71 : heights == 2 ? Layout::s512 : Layout::other;
    case 10: return heights == 2 ? Layout::s712 : heights == 4 ? Layout::s514 : Layout::other;
    case 12: return Layout::s714;
    default: return Layout::other;
  }
}

// Caller-supplied gains that reach stereo_fold alone, where each is doubled. The other folds use
// fixed constants.
struct Mix {
  float centre, surround, cross, lfe;
};

// One slot's view of the buffer: channel c's values in the current slot.
struct Slot {
  zyl_cplx*** table;
  uint32_t s;
  uint32_t n;
  // Returns a writable pointer into the buffer itself, so the folds work in place and the order of
  // their calls decides which values are still there to read.
  zyl_cplx* operator[](uint32_t c) const { return table[c][s]; }
};

// Adds the back pair to the surrounds and leaves the back channels as they were. In the matrix
// form each back channel reaches both surrounds, and its power stays close to one: 0.87 squared
// plus 0.5 squared is 1.0069.
void back_fold(const Slot& x, bool matrix) {  // D1
  if (matrix) {
    add_scaled(x[LS], 0.87f, x[LB], x.n);
    add_scaled(x[LS], 0.5f, x[RB], x.n);
    add_scaled(x[RS], 0.5f, x[LB], x.n);
    add_scaled(x[RS], 0.87f, x[RB], x.n);
  } else {
    add_scaled(x[LS], 1.0f, x[LB], x.n);
    add_scaled(x[RS], 1.0f, x[RB], x.n);
  }
}

void stereo_fold(const Slot& x, bool matrix, const Mix& m) {  // D2
  // The mix gains arrive at half their effect: a centre value of 0.25 adds the centre to each side
  // at 0.5.
  const float c = 2.0f * m.centre, s = 2.0f * m.surround, k = 2.0f * m.cross, f = 2.0f * m.lfe;
  for (uint32_t side : {L, R}) {
    add_scaled(x[side], c, x[C], x.n);
    add_scaled(x[side], f, x[LFE], x.n);
  }
  // In the matrix form the surrounds enter the left with a minus sign and the right with a plus
  // sign, each at s on its own side and k on the opposite one. The plain form has no cross term,
  // so the cross gain has no effect there.
  if (matrix) {
    add_scaled(x[L], -s, x[LS], x.n);
    add_scaled(x[L], -k, x[RS], x.n);
    add_scaled(x[R], k, x[LS], x.n);
    add_scaled(x[R], s, x[RS], x.n);
  } else {
    add_scaled(x[L], s, x[LS], x.n);
    add_scaled(x[R], s, x[RS], x.n);
  }
}

// The result replaces the left channel, which is channel 0 of a mono buffer. The right channel
// keeps its old values.
void mono_fold(const Slot& x) { scaled_sum(x[L], kHalfRoot2, x[L], x[R], x.n); }  // D3

// Expects the left and right heights in channels 6 and 7, where 7.1 layouts keep the backs. A
// source with both must first fold its backs and then move its heights down. The matrix form
// leaves the surrounds at full gain, while the plain form scales surround and height alike.
void heights_into_surrounds(const Slot& x, bool matrix) {  // H2a, heights in 6 and 7
  if (matrix) {
    add_scaled(x[LS], kHalfRoot2, x[6], x.n);
    add_scaled(x[RS], kHalfRoot2, x[7], x.n);
  } else {
    scaled_sum(x[LS], 0.9173f, x[LS], x[6], x.n);
    scaled_sum(x[RS], 0.9173f, x[RS], x[7], x.n);
  }
}

// Takes no Mix, so the caller's gains do not apply, and the LFE is not added. The matrix constants
// combine two steps into one: 0.9173 times the 0.87 and 0.5 of back_fold gives 0.798051 and
// 0.45865.
void fixed_stereo_fold(const Slot& x, bool matrix) {  // H2b
  add_scaled(x[L], kHalfRoot2, x[C], x.n);
  add_scaled(x[R], kHalfRoot2, x[C], x.n);
  if (matrix) {
    add_scaled_sum(x[L], -0.798051f, x[LS], x[6], x.n);
    add_scaled_sum(x[L], -0.45865f, x[RS], x[7], x.n);
    add_scaled_sum(x[R], 0.45865f, x[LS], x[6], x.n);
    add_scaled_sum(x[R], 0.798051f, x[RS], x[7], x.n);
  } else {
    add_scaled_sum(x[L], 0.7718f, x[LS], x[6], x.n);
    add_scaled_sum(x[R], 0.7718f, x[RS], x[7], x.n);
  }
}

// H4 on one slot; heights in 6 (Lhf), 7 (Rhf), 8 (Lhr), 9 (Rhr).
void four_heights_fold(const Slot& x, bool matrix) {
  // Mode 2 is the value the callee tests for; its other branch serves everything else.
  simple_downmixer_X14toX1(x[L], x[R], x[LS], x[RS], x[6], x[7], x[8], x[9], matrix ? 2 : 1, x.n);
}

// P: the front and rear height pairs at first..first+3 into one pair at out, out + 1.
void pair_heights(const Slot& x, uint32_t first, uint32_t out) {
  // Left height pairs with left and right with right, two channels apart. With out equal to first
  // = 6, channel 6 takes 6 and 8, then channel 7 takes 7 and 9, so neither sum reads a channel the
  // other has written.
  scaled_sum(x[out], kHalfRoot2, x[first], x[first + 2], x.n);
  scaled_sum(x[out + 1], kHalfRoot2, x[first + 1], x[first + 3], x.n);
}

// M: the heights from channel 8 onward move to channel 6 onward.
void heights_down(const Slot& x, uint32_t heights) {
  // The copies must run upwards. With four heights they are 8 to 6, 9 to 7, 10 to 8 and 11 to 9,
  // so channels 8 and 9 are read before they are overwritten. Channels 6 and 7 lose their backs
  // here, which is why back_fold comes first.
  for (uint32_t h = 0; h < heights; ++h) copy_bands(x[6 + h], x[8 + h], x.n);
}

// The end of every fold from 5.1: D2 to stereo, D3 after it to mono.
void fold_51_to(const Slot& x, uint32_t to_channels, bool matrix, const Mix& m) {
  // For a 5.1 target the six channels are already finished at this point.
  if (to_channels > 2) return;
  stereo_fold(x, matrix, m);
  if (to_channels == 1) mono_fold(x);
}

// Where the two scratch vectors of n bands lie; the query reads the same carving.
struct ScratchCarving {
  // Byte offsets from the base rather than addresses, so that one calculation yields both the
  // pointers and the size to ask for.
  std::size_t first, second, end;
};

ScratchCarving carve(uintptr_t base, uint32_t bands) {
  // The mask is complemented after widening to pointer size; a 32-bit complement would clear the
  // upper address bits.
  const auto up32 = [](uintptr_t v) { return (v + 31u) & ~static_cast<uintptr_t>(31u); };
  const uintptr_t first = up32(base);
  // The second vector starts at least four bands beyond the end of the first. For base 1 and 77
  // bands, first is 32 and second is 32 + 648 = 680 rounded up to 704, giving offsets 31 and 703
  // and an end of 703 + 616 = 1319.
  const uintptr_t second = up32(first + 8u * (static_cast<uintptr_t>(bands) + 4u));
  return {first - base, second - base, second - base + 8u * static_cast<std::size_t>(bands)};
}

// Converts one slot; returns false when the pair is not supported.
bool convert(const Slot& x, Layout from, uint32_t to_channels, uint32_t to_heights, bool matrix, const Mix& m,
             zyl_cplx* t0, zyl_cplx* t1) {
  const uint32_t n = x.n;
  // The target's height count matters for 8 and 10 channels; with 1, 2 or 6 it is not looked at.
  const bool to_mono = to_channels == 1, to_stereo = to_channels == 2, to_51 = to_channels == 6;
  const bool to_71 = to_channels == 8 && to_heights == 0, to_512 = to_channels == 8 && to_heights == 2;
  const bool to_712 = to_channels == 10 && to_heights == 2, to_514 = to_channels == 10 && to_heights == 4;
  switch (from) {
    case Layout::stereo:
      if (!to_mono) return false;
      mono_fold(x);
      return true;
    case Layout::s51:
      if (!to_stereo && !to_mono) return false;
      fold_51_to(x, to_channels, matrix, m);
      return true;
    case Layout::s71:
      if (!to_51 && !to_stereo && !to_mono) return false;
      // The backs must join the surrounds before fold_51_to, which reads the surrounds and knows
      // nothing of channels 6 and 7.
      back_fold(x, matrix);
      fold_51_to(x, to_channels, matrix, m);
      return true;
    case Layout::s512:
      if (to_51) {
        heights_into_surrounds(x, matrix);
      } else if (to_stereo) {
        fixed_stereo_fold(x, matrix);
      } else if (to_mono && !matrix) {
        fixed_stereo_fold(x, false);
        mono_fold(x);
      } else if (to_mono) {
        // With matrix set, mono takes a different route from stereo: heights go into the surrounds
        // in the plain form, then the matrix stereo fold uses the caller's gains.
        heights_into_surrounds(x, false);
        stereo_fold(x, true, m);
        mono_fold(x);
      } else if (to_71) {
        // Heights and backs share channels 6 and 7. The heights are saved first, because
        // simple_downmixer_51to71 writes the old surrounds over them; the saved heights then
        // become the new surrounds.
        copy_bands(t0, x[6], n);
        copy_bands(t1, x[7], n);
        simple_downmixer_51to71(x[LS], x[RS], x[LB], x[RB], n);
        scaled(x[LS], kHalfRoot2, t0, n);
        scaled(x[RS], kHalfRoot2, t1, n);
      } else {
        return false;
      }
      return true;
    case Layout::s712:
      if (to_71) {
        // The heights at 8 and 9 stay clear of the backs here, so no channel has to move.
        linear2(x[LS], 0.9306f, x[LS], 0.9173f, x[8], n);
        linear2(x[RS], 0.9306f, x[RS], 0.9173f, x[9], n);
        scaled(x[LB], 0.9173f, x[LB], n);
        scaled(x[RB], 0.9173f, x[RB], n);
        return true;
      }
      if (to_514) {
        // The backs are folded before channels 6 and 7 become front heights. Each source height is
        // then written at 0.7071 to a front and a rear channel, which together carry its original
        // power.
        back_fold(x, false);
        scaled(x[6], kHalfRoot2, x[8], n);
        scaled(x[7], kHalfRoot2, x[9], n);
        copy_bands(x[8], x[6], n);
        copy_bands(x[9], x[7], n);
        return true;
      }
      // Unsupported targets must be refused before back_fold, since the caller counts on a refusal
      // that has changed nothing.
      if (!to_512 && !to_51 && !to_stereo && !to_mono) return false;
      // The plain form is used even when matrix is set; the flag takes effect from the height step
      // onward.
      back_fold(x, false);
      heights_down(x, 2);
      if (to_512) return true;
      heights_into_surrounds(x, matrix);
      fold_51_to(x, to_channels, matrix, m);
      return true;
    case Layout::s514:
      if (to_512) {
        pair_heights(x, 6, 6);
      } else if (to_71 || to_712) {
        // Channels 6 to 9 hold front then rear heights. The rear pair goes to scratch and the
        // front pair to 8 and 9, which frees 6 and 7 for the backs. Any other order would
        // overwrite a pair that is still needed.
        copy_bands(t0, x[8], n);
        copy_bands(t1, x[9], n);
        copy_bands(x[8], x[6], n);
        copy_bands(x[9], x[7], n);
        simple_downmixer_51to71(x[LS], x[RS], x[LB], x[RB], n);
        if (to_71) {
          // Channels 8 and 9 serve as temporary storage for the front heights here, as a 7.1
          // result ends at channel 7.
          add_scaled(x[L], kHalfRoot2, x[8], n);
          add_scaled(x[R], kHalfRoot2, x[9], n);
          add_scaled(x[LB], kHalfRoot2, t0, n);
          add_scaled(x[RB], kHalfRoot2, t1, n);
        } else {
          scaled_sum(x[8], kHalfRoot2, x[8], t0, n);
          scaled_sum(x[9], kHalfRoot2, x[9], t1, n);
        }
      } else if (to_51 || to_stereo || to_mono) {
        four_heights_fold(x, matrix);
        fold_51_to(x, to_channels, matrix, m);
      } else {
        return false;
      }
      return true;
    case Layout::s714:
      if (to_712) {
        pair_heights(x, 8, 8);
      } else if (to_514 || to_512) {
        // The four heights land in 6 to 9, the 5.1.4 order; a 5.1.2 target then merges front and
        // rear into 6 and 7.
        back_fold(x, matrix);
        heights_down(x, 4);
        if (to_512) pair_heights(x, 6, 6);
      } else if (to_71) {
        add_scaled(x[L], kHalfRoot2, x[8], n);
        add_scaled(x[R], kHalfRoot2, x[9], n);
        add_scaled(x[LB], kHalfRoot2, x[10], n);
        add_scaled(x[RB], kHalfRoot2, x[11], n);
      } else if (to_51 || to_stereo || to_mono) {
        back_fold(x, false);
        heights_down(x, 4);
        four_heights_fold(x, matrix);
        fold_51_to(x, to_channels, matrix, m);
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_shuffle_process_inplace(clvec_buffer* buffer) {
  // Gives a scaled sum in channel 0 and a scaled difference in channel 1, so both must exist. A
  // second run restores the input up to a factor of 2g squared, about 0.9997.
  const float g = 0.707000732f;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    mix2(buffer->channel_table[0][s], buffer->channel_table[1][s], buffer->bands, g, g, g, -g);
  }
}

// Overwrites both vectors and returns the one that holds the first row's result.
zyl_cplx* VEK_CPDP_PVT_ZYLcand_CLCLmixCLCLSSSSU_inplace(zyl_cplx* a, zyl_cplx* b, uint32_t count, float m00,
                                                        float m01, float m10, float m11) {
  mix2(a, b, count, m00, m01, m10, m11);
  return a;
}

// The size holds for a scratch pointer of any alignment: 1319 bytes for 77 bands.
uint64_t VEK_CPDP_PVT_simple_downmixer_query_scratch(uint32_t bands) {
  // The worst start lies one byte past a 32-byte boundary.
  return carve(1, bands).end;
}

void simple_downmixer_X14toX1(zyl_cplx* left, zyl_cplx* right, zyl_cplx* left_surround, zyl_cplx* right_surround,
                              const zyl_cplx* front_left_height, const zyl_cplx* front_right_height,
                              const zyl_cplx* rear_left_height, const zyl_cplx* rear_right_height, int32_t mode,
                              uint32_t count) {
  add_scaled(left, kHalfRoot2, front_left_height, count);
  add_scaled(right, kHalfRoot2, front_right_height, count);
  // The front heights join left and right in the same way in both modes. The mode decides whether
  // the surrounds keep their full gain or are scaled along with the rear heights.
  if (mode == 2) {
    add_scaled(left_surround, kHalfRoot2, rear_left_height, count);
    add_scaled(right_surround, kHalfRoot2, rear_right_height, count);
  } else {
    scaled_sum(left_surround, kHalfRoot2, left_surround, rear_left_height, count);
    scaled_sum(right_surround, kHalfRoot2, right_surround, rear_right_height, count);
  }
}

void simple_downmixer_51to71(zyl_cplx* surround_left, zyl_cplx* surround_right, zyl_cplx* back_left,
                             zyl_cplx* back_right, uint32_t count) {
  // The copies must precede the clearing. Afterwards the surrounds are silent, and a caller that
  // has something for them writes it next.
  copy_bands(back_left, surround_left, count);
  copy_bands(back_right, surround_right, count);
  zero_bands(surround_left, count);
  zero_bands(surround_right, count);
}

clvec_buffer* VEK_CPDP_PVT_simple_downmixer_process(clvec_buffer* buffer, uint32_t target_channels, uint32_t mode,
                                                    uint32_t source_heights, uint32_t target_heights, void* scratch,
                                                    float centre_mix, float surround_mix, float cross_mix,
                                                    float lfe_mix) {
  const Layout from = source_layout(buffer->channels, source_heights);
  const bool matrix = mode == 2;
  const Mix mix{centre_mix, surround_mix, cross_mix, lfe_mix};
  // Lists exactly the pairs for which convert touches t0 and t1. A new conversion that uses them
  // must be added here too, or it gets null pointers. For other pairs the scratch argument is not
  // read.
  const bool needs_scratch = (from == Layout::s512 && target_channels == 8 && target_heights == 0) ||
                             (from == Layout::s514 && ((target_channels == 8 && target_heights == 0) ||
                                                       (target_channels == 10 && target_heights == 2)));
  zyl_cplx* t0 = nullptr;
  zyl_cplx* t1 = nullptr;
  if (needs_scratch) {
    // A byte pointer, because the carved offsets count bytes.
    auto* base = static_cast<unsigned char*>(scratch);
    const ScratchCarving c = carve(reinterpret_cast<uintptr_t>(base), buffer->bands);
    t0 = reinterpret_cast<zyl_cplx*>(base + c.first);
    t1 = reinterpret_cast<zyl_cplx*>(base + c.second);
  }
  // The pair is the same for every slot: an unsupported one stops at slot 0
  // before it writes anything.
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    if (!convert(Slot{buffer->channel_table, s, buffer->bands}, from, target_channels, target_heights, matrix, mix, t0,
                 t1)) {
      break;
    }
  }
  buffer->channels = target_channels;
  return buffer;
}

}  // extern "C"
