// Interleaved PCM to planar floats and back, four frames at a time on the SIMD
// layer, for the sample types the framework uses most (32-bit float and 16-bit
// integer). Channels whose samples are adjacent elements of one frame move as
// groups: four channels at once through a 4 x 4 transpose, two channels at
// stride 2 (stereo) through an interleave. Each remaining channel is converted
// on its own; with stride 1 four samples at a time, else sample by sample.
// Every sample gets the same value as the scalar conversion gives it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vek/simd.h"

namespace vek::core::pcm {

namespace simd = vek::simd;

// 32-bit float samples: taken and written as they are.
struct Float32 {
  using Element = float;
  static simd::f32x4 load(const float* p) { return simd::load(p); }
  static void store(float* p, simd::f32x4 v) { simd::store(p, v); }
  static float to_float(float x) { return x; }
  static float from_float(float x) { return x; }
};

// 16-bit samples: x 2^-15 in; out x 32768 rounded to nearest (ties to even),
// saturated to 16 bits, NaN as 0.
struct Int16 {
  using Element = int16_t;
  static simd::f32x4 load(const int16_t* p) { return simd::mul(simd::load_s16(p), simd::splat(0x1p-15f)); }
  static void store(int16_t* p, simd::f32x4 v) {
    const simd::f32x4 q = simd::round_even(simd::mul(simd::zero_nan(v), simd::splat(32768.0f)));
    simd::store_s16(p, simd::lesser_of(simd::greater_of(q, simd::splat(-32768.0f)), simd::splat(32767.0f)));
  }
  static float to_float(int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
  static int16_t from_float(float x) {
    if (x != x) return 0;
    const float q = std::nearbyint(x * 32768.0f);
    return static_cast<int16_t>(q < -32768.0f ? -32768.0f : (q > 32767.0f ? 32767.0f : q));
  }
};

namespace detail {

// How many channels from `first` on (at most `most`) have their samples at
// adjacent elements of one frame: pointer first + k is pointer first + k
// elements. A group never spans more than one frame (width <= stride).
template <class E>
uint32_t adjacent_run(E* const* channel, uint32_t first, uint32_t count, uint64_t stride, uint32_t most) {
  if (channel[first] == nullptr) return 0;
  uint32_t k = 1;
  while (k < most && first + k < count && k < stride && channel[first + k] == channel[first] + k) ++k;
  return k;
}

template <class E>
E scalar_load(const E* p) {
  E v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class E>
void scalar_store(E* p, E v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace detail

// planar[c][j] = sample j of channel c for c < channels and j < count; sample
// j of channel c is element j x stride of in[c]. A null channel is skipped.
template <class Codec>
void to_planar(float* const* planar, const typename Codec::Element* const* in, uint32_t channels, uint64_t stride,
               uint32_t count) {
  using E = typename Codec::Element;
  const uint32_t vectors = count & ~3u;
  for (uint32_t c = 0; c < channels;) {
    const uint32_t run = detail::adjacent_run(in, c, channels, stride, 4);
    const E* p = in[c];
    uint32_t width = 1;
    bool vectored = true;
    if (run == 4) {
      width = 4;
      for (uint32_t j = 0; j < vectors; j += 4) {
        const E* frame = p + j * stride;
        simd::f32x4 a = Codec::load(frame), b = Codec::load(frame + stride), d = Codec::load(frame + 2 * stride),
                    e = Codec::load(frame + 3 * stride);
        simd::transpose(a, b, d, e);
        simd::store(planar[c] + j, a);
        simd::store(planar[c + 1] + j, b);
        simd::store(planar[c + 2] + j, d);
        simd::store(planar[c + 3] + j, e);
      }
    } else if (run >= 2 && stride == 2) {
      width = 2;
      for (uint32_t j = 0; j < vectors; j += 4) {
        simd::f32x4 left, right;
        simd::deinterleave(Codec::load(p + 2 * j), Codec::load(p + 2 * j + 4), left, right);
        simd::store(planar[c] + j, left);
        simd::store(planar[c + 1] + j, right);
      }
    } else if (p != nullptr && stride == 1) {
      for (uint32_t j = 0; j < vectors; j += 4) simd::store(planar[c] + j, Codec::load(p + j));
    } else {
      vectored = false;
    }
    // The rest sample by sample: the tail, or all of a channel without a vector path.
    const uint32_t from = vectored ? vectors : 0;
    for (uint32_t k = 0; k < width; ++k)
      if (p != nullptr)
        for (uint32_t j = from; j < count; ++j)
          planar[c + k][j] = Codec::to_float(detail::scalar_load(p + k + j * stride));
    c += width;
  }
}

// Element j x stride of out[c] = sample j of planar channel c for c <
// channels and j < count. A null channel is skipped.
template <class Codec>
void from_planar(typename Codec::Element* const* out, const float* const* planar, uint32_t channels, uint64_t stride,
                 uint32_t count) {
  using E = typename Codec::Element;
  const uint32_t vectors = count & ~3u;
  for (uint32_t c = 0; c < channels;) {
    const uint32_t run = detail::adjacent_run(out, c, channels, stride, 4);
    E* p = out[c];
    uint32_t width = 1;
    bool vectored = true;
    if (run == 4) {
      width = 4;
      for (uint32_t j = 0; j < vectors; j += 4) {
        E* frame = p + j * stride;
        simd::f32x4 a = simd::load(planar[c] + j), b = simd::load(planar[c + 1] + j),
                    d = simd::load(planar[c + 2] + j), e = simd::load(planar[c + 3] + j);
        simd::transpose(a, b, d, e);
        Codec::store(frame, a);
        Codec::store(frame + stride, b);
        Codec::store(frame + 2 * stride, d);
        Codec::store(frame + 3 * stride, e);
      }
    } else if (run >= 2 && stride == 2) {
      width = 2;
      for (uint32_t j = 0; j < vectors; j += 4) {
        simd::f32x4 lo, hi;
        simd::interleave(simd::load(planar[c] + j), simd::load(planar[c + 1] + j), lo, hi);
        Codec::store(p + 2 * j, lo);
        Codec::store(p + 2 * j + 4, hi);
      }
    } else if (p != nullptr && stride == 1) {
      for (uint32_t j = 0; j < vectors; j += 4) Codec::store(p + j, simd::load(planar[c] + j));
    } else {
      vectored = false;
    }
    const uint32_t from = vectored ? vectors : 0;
    for (uint32_t k = 0; k < width; ++k)
      if (p != nullptr)
        for (uint32_t j = from; j < count; ++j)
          detail::scalar_store(p + k + j * stride, Codec::from_float(planar[c + k][j]));
    c += width;
  }
}

}  // namespace vek::core::pcm
