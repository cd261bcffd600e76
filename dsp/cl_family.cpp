// The complex-vector (CL) family: sums, products, division, reciprocals,
// multiply-accumulate, power-of-two shifts, squared magnitudes, the conjugate
// product and the matrix mixes. Copy, zero and the scalar product live with
// the other shared primitives.
//
// Every pair of variants gives the same bits except the complex product, whose
// strict variant fuses the real part. Where no fusing is stated, a product
// added to a running value is fused and the first product of a sum is rounded;
// division and reciprocals round every product.
#include <cstdint>
#include <utility>

#include "exp2_field.h"
#include "vector_engine.h"
#include "vek/zyl_dsp.h"

namespace {

using namespace vek::dsp::engine;

// Views n complex values as 2n floats, real and imaginary parts alternating, which is how the
// engine's sources and sinks take them here. Counts and strides applied to the result are
// therefore in floats, twice the complex figure.
float* floats(zyl_cplx* p) { return reinterpret_cast<float*>(p); }
const float* floats(const zyl_cplx* p) { return reinterpret_cast<const float*>(p); }
// Negative counts become 0; a bare cast would turn -1 into 4294967295. The doubled count the
// callers form still fits in 32 bits: 2 * 2147483647 = 4294967294.
uint32_t count_of(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }
// The cast wraps a negative k modulo 2^32, so k = -3 is passed as 4294967293, the same argument
// that 0u - s gives for s = 3 in the right shift.
float exp2_signed(int32_t k) { return vek::dsp::exp2_field(static_cast<uint32_t>(k)); }

// out = in * f through the shared complex scaling of the chosen variant.
template <class Pass>
void scale(zyl_cplx* out, const zyl_cplx* in, float f, uint32_t n) {
  if constexpr (Pass::is_strict) {
    ZYL_CLmpyCLSU_strict(out, in, f, n);
  } else {
    zyl_CLmpyCLSU_flex(out, in, f, n);
  }
}

// The three divisions share r / in = (r ir / d, -r ii / d), d = ir^2 + ii^2.
void reciprocal(zyl_cplx* out, const zyl_cplx* in, float r, uint32_t n) {
  // With r = 1 and in = 3 + 4i, d is 25 and the result 0.12 - 0.16i. A zero input divides 0 by 0,
  // so both parts become NaN.
  Scalar::run(
      [r](auto x) {
        using V = decltype(x.re);
        const V d = add(mul(x.re, x.re), mul(x.im, x.im));
        return cx<V>{div(mul(fill<V>(r), x.re), d), div(mul(fill<V>(-r), x.im), d)};
      },
      ComplexOut{floats(out)}, n, Complex{floats(in)});
}

// Matrix mixes on the 2n floats of each complex vector: every output is
// in_0 c_0, then + in_j c_j fused, in input order.
template <class V, class... X>
V add_mixed(const float* c, V acc, X... x) {
  // The comma fold runs left to right, so j walks the coefficients in step with the inputs.
  // Reordering the inputs could change the rounding and so the last bits.
  int j = 0;
  ((acc = fmadd(x, fill<V>(c[j++]), acc)), ...);
  return acc;
}
template <class V, class... X>
V mixed(const float* c, V x0, X... x) {
  // c[0] is used up by the first product, so the rest start at c + 1. For c = {2, 3} and inputs 5
  // and 7: 5 * 2 = 10, then 7 * 3 + 10 = 31.
  return add_mixed(c + 1, mul(x0, fill<V>(c[0])), x...);
}

// Stride between the inputs of one array: n rounded up to a multiple of 4,
// in floats.
uint32_t input_stride(uint32_t n) { return ((2 * n + 6) & ~7u); }

template <std::size_t... J>
void mix_one(std::index_sequence<J...>, zyl_cplx* out, const zyl_cplx* in, const float* c, uint32_t n) {
  // For n = 5 this is (10 + 6) & ~7 = 16 floats, so input 1 starts 8 complex values after input 0.
  // The caller must lay out the array with that padding.
  const uint32_t stride = input_stride(n);
  Flex::run([c](auto... x) { return mixed(c, x...); }, RealOut{floats(out)}, 2 * n, Real{floats(in) + J * stride}...);
}

template <std::size_t... J>
void mix_two(std::index_sequence<J...>, zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c,
             uint32_t n) {
  // Both outputs come from one pass over the inputs, and the lambda forms both values from the
  // same loaded samples. c holds the full set for out0 first, then the set for out1: with six
  // inputs, c[0] to c[5] and c[6] to c[11].
  const uint32_t stride = input_stride(n);
  constexpr std::size_t inputs = sizeof...(J);
  Flex::run(
      [c](auto... x) {
        return std::pair{mixed(c, x...), mixed(c + inputs, x...)};
      },
      RealOutPair{{floats(out0)}, {floats(out1)}}, 2 * n, Real{floats(in) + J * stride}...);
}

bool aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// The body both seven-input entries call, once per output: inputs 0 to 3
// through the four-input mix, then inputs 4, 5 and 6 added in order.
void zyl_CLCLmix7CL14SU_body(zyl_cplx* out, const zyl_cplx* in, const float* c, uint32_t n) {
  // Checking the start of in covers all inputs, because the stride is a multiple of 8 floats, or
  // 32 bytes. Both four-input symbols carry the same body, so this choice does not affect the
  // bits.
  if ((n & 3u) == 0 && aligned32(out) && aligned32(in)) {
    ZYL_CLmix4CL4SU_strict(out, in, c, n);
  } else {
    zyl_CLmix4CL4SU_flex(out, in, c, n);
  }
  if (n == 0) return;
  const uint32_t stride = input_stride(n);
  const float* x = floats(in);
  // The partial sum is read back from out and continued with c[4] to c[6], each product fused,
  // which gives the same chain as one seven-input mix. The first pass has already written out by
  // now, so out must not overlap inputs 4 to 6.
  Flex::run([c](auto acc, auto... xs) { return add_mixed(c + 4, acc, xs...); }, RealOut{floats(out)}, 2 * n,
            Real{floats(out)}, Real{x + 4 * stride}, Real{x + 5 * stride}, Real{x + 6 * stride});
}

template <class Pass>
void CLaddCLCLU(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n) {
  // Addition treats both parts alike, so the pass runs over plain floats with the count doubled.
  Pass::run([](auto x, auto y) { return add(x, y); }, RealOut{floats(out)}, 2 * count_of(n), Real{floats(a)},
            Real{floats(b)});
}

template <class Pass>
void CLsubCLCLU(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n) {
  Pass::run([](auto x, auto y) { return sub(x, y); }, RealOut{floats(out)}, 2 * count_of(n), Real{floats(a)},
            Real{floats(b)});
}

void CLmpyCLVSU(zyl_cplx* out, const zyl_cplx* in, const float* g, uint32_t n) {
  Flex::run(
      [](auto x, auto gain) {
        // One real gain per complex value: g[i] multiplies both parts of in[i], so g holds n
        // floats, not 2n.
        return decltype(x){mul(x.re, gain), mul(x.im, gain)};
      },
      ComplexOut{floats(out)}, n, Complex{floats(in)}, Real{g});
}

template <class Pass>
void CLmpyCLCSU(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n) {
  Pass::run(
      [](auto x, auto y) {
        using V = decltype(x.re);
        // The imaginary part rounds both products in either variant; only the real part below
        // differs.
        const V im = add(mul(x.re, y.im), mul(x.im, y.re));
        if constexpr (Pass::is_strict) {
          // Only x.im * y.im is rounded before the subtraction. When the two products are equal,
          // as for 0.1 + 0.1i squared, the flexible form gives exactly 0 while this one leaves the
          // rounding error of that product.
          return cx<V>{fmsub(x.re, y.re, mul(x.im, y.im)), im};
        } else {
          return cx<V>{sub(mul(x.re, y.re), mul(x.im, y.im)), im};
        }
      },
      ComplexOut{floats(out)}, n, Complex{floats(a)}, Complex{floats(b)});
}

void CLmacCLLU(zyl_cplx* acc, const zyl_cplx* in, float g, uint32_t n) {
  Flex::run(
      [g](auto sum, auto x) {
        using V = decltype(x.re);
        // g is real, so the parts do not mix and each takes one fused step onto the old sum.
        return cx<V>{fmadd(x.re, fill<V>(g), sum.re), fmadd(x.im, fill<V>(g), sum.im)};
      },
      ComplexOut{floats(acc)}, n, Complex{floats(acc)}, Complex{floats(in)});
}

void CLmacCLCLU(zyl_cplx* acc, const zyl_cplx* a, const zyl_cplx* b, uint32_t n) {
  Flex::run(
      [](auto sum, auto x, auto y) {
        using V = decltype(x.re);
        // The halves round differently: the real part fuses both products onto the sum, while the
        // imaginary part first forms its cross sum and then adds it. With sum 1 + i, x = 1 + 2i
        // and y = 3 + 4i: 1 + 3 - 8 = -4 and (4 + 6) + 1 = 11.
        return cx<V>{fnmadd(x.im, y.im, fmadd(x.re, y.re, sum.re)), add(fmadd(x.im, y.re, mul(x.re, y.im)), sum.im)};
      },
      ComplexOut{floats(acc)}, n, Complex{floats(acc)}, Complex{floats(a)}, Complex{floats(b)});
}

void CLmixCLCLSSU(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, float ga, float gb, uint32_t n) {
  // The gains go into an array so that mixed can index them. a * ga is rounded and b * gb fused
  // onto it, so swapping the two pairs may change the last bit.
  const float c[2] = {ga, gb};
  Flex::run([&c](auto x, auto y) { return mixed(c, x, y); }, RealOut{floats(out)}, 2 * n, Real{floats(a)},
            Real{floats(b)});
}

void CLdivCLCLU(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n) {
  Scalar::run(
      [](auto x, auto y) {
        using V = decltype(x.re);
        // Multiplies by the conjugate of b and divides by its squared magnitude: (1 + 2i) / (3 +
        // 4i) has d = 25 and gives 11 / 25 and 2 / 25. For finite a, a zero b gives NaN in both
        // parts.
        const V d = add(mul(y.re, y.re), mul(y.im, y.im));
        return cx<V>{div(add(mul(x.re, y.re), mul(x.im, y.im)), d), div(sub(mul(x.im, y.re), mul(x.re, y.im)), d)};
      },
      ComplexOut{floats(out)}, n, Complex{floats(a)}, Complex{floats(b)});
}

void CLrecipCLUU(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n) {
  // The numerator is 2^-s; 0u - s wraps to the 32-bit form of the negative exponent.
  reciprocal(out, in, vek::dsp::exp2_field(0u - s), n);
}

void CLmpy_recipCLLIU(zyl_cplx* out, const zyl_cplx* in, float a, int32_t k, uint32_t n) {
  // a * 2^k is formed once, before the loop, and serves as the numerator for every element.
  reciprocal(out, in, a * exp2_signed(k), n);
}

template <class Pass>
void CLmpy_shlCLSIU(zyl_cplx* out, const zyl_cplx* in, float s, int32_t k, uint32_t n) {
  // s and 2^k merge into one factor, so each part is multiplied once: s = 0.5 with k = 3 scales by
  // 4.
  scale<Pass>(out, in, k == 0 ? s : s * exp2_signed(k), n);
}

template <class Pass>
void CLmpy_shlCLSIU_inplace(zyl_cplx* x, float s, int32_t k, uint32_t n) {
  // Source and destination are the same array, so the shared scaling has to accept out equal to
  // in.
  CLmpy_shlCLSIU<Pass>(x, x, s, k, n);
}

// A shift by 0 copies bits (NaN payloads included) instead of multiplying.
template <class Pass>
void shift(zyl_cplx* out, const zyl_cplx* in, float factor, bool by_zero, uint32_t n) {
  if (!by_zero) {
    scale<Pass>(out, in, factor, n);
  } else if (out != in) {
    // Both variants use the flexible copy. In place, a shift by 0 has nothing to do and is
    // skipped.
    zyl_CLcopyCLU_flex(out, in, n);
  }
}

template <class Pass>
void CLshlCLUU(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n) {
  shift<Pass>(out, in, vek::dsp::exp2_field(s), s == 0, n);
}

template <class Pass>
void CLshrCLUU(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n) {
  // 0u - s turns the right shift into a multiplication by 2^-s. The zero test looks at s itself,
  // so s = 0 takes the copy path.
  shift<Pass>(out, in, vek::dsp::exp2_field(0u - s), s == 0, n);
}

void VLsquaredmagCLIU(float* out, const zyl_cplx* in, int32_t k, uint32_t n) {
  const float f = exp2_signed(k);
  Flex::run(
      [f](auto x) {
        using V = decltype(x.re);
        // Scaling comes before squaring, so the result carries 2^(2k): 3 + 4i with k = 1 gives 36
        // + 64 = 100, four times 25. A negative k thus also keeps large parts from overflowing
        // when squared.
        const V re = mul(x.re, fill<V>(f)), im = mul(x.im, fill<V>(f));
        return fmadd(im, im, mul(re, re));
      },
      RealOut{out}, n, Complex{floats(in)});
}

void cvec_Lmpy_conjLLIU(float* out, const float* a, const float* b, int32_t k, uint32_t n) {
  const float f = exp2_signed(k);
  Flex::run(
      [f](auto x, auto y) {
        using V = decltype(x.re);
        // Both operands are scaled, so the product a * conj(b) also carries 2^(2k). With k = 0, a
        // = 1 + 2i and b = 3 + 4i give 3 + 8 = 11 and 6 - 4 = 2.
        const V ar = mul(x.re, fill<V>(f)), ai = mul(x.im, fill<V>(f));
        const V br = mul(y.re, fill<V>(f)), bi = mul(y.im, fill<V>(f));
        return cx<V>{fmadd(ai, bi, mul(ar, br)), fnmadd(ar, bi, mul(ai, br))};
      },
      ComplexOut{out}, n, Complex{a}, Complex{b});
}

void CLmix4CL4SU(zyl_cplx* out, const zyl_cplx* in, const float* c, uint32_t n) {
  mix_one(std::make_index_sequence<4>{}, out, in, c, n);
}

void CLCLmix4CL8SU(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n) {
  mix_two(std::make_index_sequence<4>{}, out0, out1, in, c, n);
}

void CLCLmix6CL12SU(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n) {
  mix_two(std::make_index_sequence<6>{}, out0, out1, in, c, n);
}

void CLCLmix7CL14SU(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n) {
  // Unlike the four- and six-input pairs, the outputs are computed one after the other. out0 is
  // complete before out1 reads the inputs, so out0 must not overlap in or the coefficients from c
  // + 7 on.
  zyl_CLCLmix7CL14SU_body(out0, in, c, n);
  zyl_CLCLmix7CL14SU_body(out1, in, c + 7, n);
}

}  // namespace

// The exported members: SAME carries one body in both symbols (a strict twin
// that branches to the flexible body or calls the shared body included), OWN
// gives the strict symbol its four-lane body. Columns: name, result,
// parameters, arguments.
#define ZYL_CL_MEMBERS(SAME, OWN)                                                                                  \
  OWN(CLaddCLCLU, (zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n), (out, a, b, n))               \
  OWN(CLsubCLCLU, (zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n), (out, a, b, n))               \
  SAME(CLmpyCLVSU, (zyl_cplx* out, const zyl_cplx* in, const float* g, uint32_t n), (out, in, g, n))              \
  OWN(CLmpyCLCSU, (zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n), (out, a, b, n))              \
  SAME(CLmacCLLU, (zyl_cplx* acc, const zyl_cplx* in, float g, uint32_t n), (acc, in, g, n))                      \
  SAME(CLmacCLCLU, (zyl_cplx* acc, const zyl_cplx* a, const zyl_cplx* b, uint32_t n), (acc, a, b, n))             \
  SAME(CLmixCLCLSSU, (zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, float ga, float gb, uint32_t n),       \
       (out, a, b, ga, gb, n))                                                                                     \
  SAME(CLdivCLCLU, (zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n), (out, a, b, n))             \
  SAME(CLrecipCLUU, (zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n), (out, in, s, n))                 \
  SAME(CLmpy_recipCLLIU, (zyl_cplx* out, const zyl_cplx* in, float a, int32_t k, uint32_t n), (out, in, a, k, n)) \
  OWN(CLmpy_shlCLSIU, (zyl_cplx* out, const zyl_cplx* in, float s, int32_t k, uint32_t n), (out, in, s, k, n))    \
  OWN(CLmpy_shlCLSIU_inplace, (zyl_cplx* x, float s, int32_t k, uint32_t n), (x, s, k, n))                        \
  OWN(CLshlCLUU, (zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n), (out, in, s, n))                    \
  OWN(CLshrCLUU, (zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n), (out, in, s, n))                    \
  SAME(VLsquaredmagCLIU, (float* out, const zyl_cplx* in, int32_t k, uint32_t n), (out, in, k, n))                 \
  SAME(cvec_Lmpy_conjLLIU, (float* out, const float* a, const float* b, int32_t k, uint32_t n), (out, a, b, k, n)) \
  SAME(CLmix4CL4SU, (zyl_cplx* out, const zyl_cplx* in, const float* c, uint32_t n), (out, in, c, n))             \
  SAME(CLCLmix4CL8SU, (zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n),          \
       (out0, out1, in, c, n))                                                                                     \
  SAME(CLCLmix6CL12SU, (zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n),         \
       (out0, out1, in, c, n))                                                                                     \
  SAME(CLCLmix7CL14SU, (zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float* c, uint32_t n),         \
       (out0, out1, in, c, n))

// params and args arrive with their parentheses, which keeps their commas inside one macro
// argument and lets them be pasted directly as a parameter list and a call.
#define ZYL_CL_SAME(name, params, args)        \
  void zyl_##name##_flex params { name args; } \
  void ZYL_##name##_strict params { name args; }
// Here the body must be a template on the pass type, since each symbol instantiates it separately.
#define ZYL_CL_OWN(name, params, args)               \
  void zyl_##name##_flex params { name<Flex> args; } \
  void ZYL_##name##_strict params { name<Strict> args; }

extern "C" {
// Expands to two C symbols per row of the list. A new member needs its body in the namespace
// above, under the unprefixed name, and one row.
ZYL_CL_MEMBERS(ZYL_CL_SAME, ZYL_CL_OWN)
}
