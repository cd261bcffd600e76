// The elementwise engine of the real-vector and complex-vector primitives
// (internal to the DSP primitives).
//
// A member is one generic per-element operation, written once for V = float
// (one element) and V = f32x4 (four elements), and run by a pass:
//   Strict  four elements per step, no tail and no overlap test;
//   Flex    four elements per step while no input overlaps the output (an input
//           equal to the output is fine), then one element per step;
//   Scalar  one element per step (operations with no four-lane form).
// The scalar twins below round exactly as their four-lane forms, so every pass
// gives the same bits for the same operation.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vek/simd.h"

// The operations take f32x4 as a template argument; GCC notes that the vector
// type's attributes do not take part in the template's identity, which is
// harmless for values passed in registers.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace vek::dsp::engine {

using simd::f32x4;

inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float b) { return a * b; }
inline float div(float a, float b) { return a / b; }
inline float neg(float a) { return -a; }
inline float fmadd(float a, float b, float c) { return std::fma(a, b, c); }    // a*b + c, rounded once
inline float fmsub(float a, float b, float c) { return std::fma(a, b, -c); }   // a*b - c
inline float fnmadd(float a, float b, float c) { return std::fma(-a, b, c); }  // c - a*b
using simd::add;
using simd::fmadd;
using simd::fmsub;
using simd::fnmadd;
using simd::mul;
using simd::neg;
using simd::sub;

// A scalar parameter as the operand type V.
template <class V>
inline V fill(float s) {
  if constexpr (std::is_same_v<V, float>) {
    return s;
  } else {
    return simd::splat(s);
  }
}

// A complex element (or four, in split form).
template <class V>
struct cx {
  V re, im;
};

// The floats an argument occupies, for the overlap test of the flexible pass.
struct Span {
  uintptr_t lo, hi;
  Span(const float* p, uint64_t floats)
      : lo(reinterpret_cast<uintptr_t>(p)), hi(reinterpret_cast<uintptr_t>(p + floats)) {}
};
inline bool disjoint(Span a, Span b) { return a.hi <= b.lo || b.hi <= a.lo; }

// Vector arguments: element i as V (elements i to i + 3 for f32x4).
struct Real {
  const float* p;
  template <class V>
  V at(uint32_t i) const {
    if constexpr (std::is_same_v<V, float>) {
      return p[i];
    } else {
      return simd::load(p + i);
    }
  }
  // Element i reads only float i: an output of one float per element starting
  // at the same float is safe.
  bool steps_beside(Span out, uint32_t n) const {
    const Span self(p, n);
    return (self.lo == out.lo && out.hi <= self.hi) || disjoint(out, self);
  }
};

// Element i is last[-i]: a vector read backwards from its last element.
struct Reversed {
  const float* last;
  template <class V>
  V at(uint32_t i) const {
    if constexpr (std::is_same_v<V, float>) {
      return *(last - i);
    } else {
      return simd::reverse(simd::load(last - i - 3));
    }
  }
  bool steps_beside(Span out, uint32_t n) const { return disjoint(out, Span(last + 1 - n, n)); }
};

// Interleaved complex values (re, im).
struct Complex {
  const float* p;
  template <class V>
  cx<V> at(uint32_t i) const {
    if constexpr (std::is_same_v<V, float>) {
      return {p[2 * i], p[2 * i + 1]};
    } else {
      cx<V> v;
      simd::load_deinterleave(p + 2 * i, v.re, v.im);
      return v;
    }
  }
  // Element i reads floats 2i and 2i + 1, at or after anything written so far.
  bool steps_beside(Span out, uint32_t n) const {
    return reinterpret_cast<uintptr_t>(p) == out.lo || disjoint(out, Span(p, 2 * uint64_t{n}));
  }
};

struct RealOut {
  float* p;
  void put(uint32_t i, float v) const { p[i] = v; }
  void put(uint32_t i, f32x4 v) const { simd::store(p + i, v); }
  template <class In>
  bool steps_beside(const In& in, uint32_t n) const {
    return in.steps_beside(Span(p, n), n);
  }
};

struct ComplexOut {
  float* p;
  void put(uint32_t i, cx<float> v) const {
    p[2 * i] = v.re;
    p[2 * i + 1] = v.im;
  }
  void put(uint32_t i, cx<f32x4> v) const { simd::store_interleave(p + 2 * i, v.re, v.im); }
  template <class In>
  bool steps_beside(const In& in, uint32_t n) const {
    return in.steps_beside(Span(p, 2 * uint64_t{n}), n);
  }
};

// Two real outputs of one operation that returns a std::pair.
struct RealOutPair {
  RealOut first, second;
  template <class V>
  void put(uint32_t i, std::pair<V, V> v) const {
    first.put(i, v.first);
    second.put(i, v.second);
  }
  template <class In>
  bool steps_beside(const In& in, uint32_t n) const {
    return first.steps_beside(in, n) && second.steps_beside(in, n);
  }
};

struct Strict {
  static constexpr bool is_strict = true;
  template <class Op, class Out, class... In>
  static void run(Op op, Out out, uint32_t n, In... in) {
    for (uint32_t i = 0; i < n; i += 4) out.put(i, op(in.template at<f32x4>(i)...));
  }
};

struct Flex {
  static constexpr bool is_strict = false;
  template <class Op, class Out, class... In>
  static void run(Op op, Out out, uint32_t n, In... in) {
    uint32_t i = 0;
    if ((out.steps_beside(in, n) && ...)) {
      for (; i + 4 <= n; i += 4) out.put(i, op(in.template at<f32x4>(i)...));
    }
    for (; i < n; ++i) out.put(i, op(in.template at<float>(i)...));
  }
};

struct Scalar {
  static constexpr bool is_strict = false;
  template <class Op, class Out, class... In>
  static void run(Op op, Out out, uint32_t n, In... in) {
    for (uint32_t i = 0; i < n; ++i) out.put(i, op(in.template at<float>(i)...));
  }
};

}  // namespace vek::dsp::engine
