// The shapes the block primitives share (internal to the DSP primitives): one
// block of 32 samples handled as eight four-lane groups, the per-sample form of
// the same, and the IEEE maxNum and minNum that the block members take.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "vek/simd.h"

namespace vek::dsp {

inline constexpr int kBlock = 32;
inline constexpr int kLanes = 4;
inline constexpr int kGroups = kBlock / kLanes;

using Group = simd::f32x4;
using BlockGroups = Group[kGroups];

inline void load_block(const float* p, BlockGroups& v) {
  for (int g = 0; g < kGroups; ++g) v[g] = simd::load(p + kLanes * g);
}
inline void store_block(float* p, const BlockGroups& v) {
  for (int g = 0; g < kGroups; ++g) simd::store(p + kLanes * g, v[g]);
}

namespace detail {
template <class Op, std::size_t N, std::size_t... J>
inline Group apply_group(Op& op, const BlockGroups (&v)[N], int g, std::index_sequence<J...>) {
  return op(v[J][g]...);
}
}  // namespace detail

// out = op(in...) group by group, in eight four-lane steps. Every input is
// loaded before the first store, so out may overlap any input in any way.
template <class Op, class... In>
inline void block_step(float* out, Op op, const In*... in) {
  static_assert(sizeof...(In) > 0 && (std::is_same_v<In, float> && ...));
  constexpr std::size_t n = sizeof...(In);
  const float* const src[n] = {in...};
  BlockGroups v[n];
  for (std::size_t j = 0; j < n; ++j) load_block(src[j], v[j]);
  for (int g = 0; g < kGroups; ++g) {
    simd::store(out + kLanes * g, detail::apply_group(op, v, g, std::make_index_sequence<n>{}));
  }
}

// out[i] = op(in[i]...) one sample at a time, for operations the four-lane
// type has no form of. The results are gathered before they are stored, so out
// may overlap any input in any way.
template <class Op, class... In>
inline void block_map(float* out, Op op, const In*... in) {
  float r[kBlock];
  for (int i = 0; i < kBlock; ++i) r[i] = op(in[i]...);
  std::memcpy(out, r, sizeof r);
}

// IEEE maxNum and minNum with -0 below +0: a NaN operand gives the other
// operand, two NaNs give the second. No arithmetic touches the operands, so the
// result is one of their bit patterns on every target.
template <class T>
inline T max_num(T a, T b) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::bit_cast<T>(std::bit_cast<Bits>(a) & std::bit_cast<Bits>(b));  // +0 unless both are -0
  return a > b ? a : b;
}
template <class T>
inline T min_num(T a, T b) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  if (a != a) return b;
  if (b != b) return a;
  if (a == b) return std::bit_cast<T>(std::bit_cast<Bits>(a) | std::bit_cast<Bits>(b));  // -0 if either is -0
  return a < b ? a : b;
}

}  // namespace vek::dsp
