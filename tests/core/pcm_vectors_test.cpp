// Interleaved PCM to planar floats and back on every channel grouping: four
// adjacent channels, a stereo pair, a pair at a wider stride, single channels
// with and without stride, a gap in the frame, a missing channel and a count
// with a tail. Every element against the conversion formula, and nothing
// written outside the channels' elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pcm_vectors.h"
#include "test_buffers.h"

namespace {

struct Layout {
  const char* name;
  uint32_t channels;
  uint64_t stride;
  bool interleaved;  // all channels in one buffer at adjacent elements; else a buffer each
  uint32_t count;
  int missing;  // a channel whose pointer is null, or -1
};
const Layout kLayouts[] = {
    {"mono", 1, 1, true, 13, -1},          {"stereo", 2, 2, true, 16, -1},
    {"stereo with a tail", 2, 2, true, 15, -1}, {"5.1", 6, 6, true, 16, -1},
    {"7.1", 8, 8, true, 12, -1},           {"5.1.4", 10, 10, true, 16, -1},
    {"7.1.4", 12, 12, true, 17, -1},       {"three in frames of four", 3, 4, true, 16, -1},
    {"separate buffers", 12, 1, false, 16, -1}, {"separate buffers at stride 3", 5, 3, false, 9, -1},
    {"a missing channel", 5, 5, true, 16, 2},
};

// The buffers of a layout, every element first set to the sentinel.
template <class E>
struct Interleaved {
  Interleaved(const Layout& l, E sentinel) : l_(l) {
    const size_t per = static_cast<size_t>(l.stride) * l.count + 4;
    store.assign(l.interleaved ? per : per * l.channels, sentinel);
    for (uint32_t c = 0; c < l.channels; ++c) {
      E* p = l.interleaved ? store.data() + c : store.data() + c * per;
      pointers.push_back(static_cast<int>(c) == l.missing ? nullptr : p);
    }
  }
  // Index in store of sample j of channel c, or -1 for a missing channel.
  long index(uint32_t c, uint32_t j) const {
    if (pointers[c] == nullptr) return -1;
    return static_cast<long>(pointers[c] - store.data()) + static_cast<long>(j * l_.stride);
  }
  Layout l_;
  std::vector<E> store;
  std::vector<E*> pointers;
};

std::vector<float> edge_and_noise(size_t n, uint32_t seed) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), q15 = 0x1p-15f;
  const float edges[] = {1.0f, -1.0f, 0.5f * q15, 1.5f * q15, -2.5f * q15, 2.0f, -2.0f, nan, -0.0f,
                         std::numeric_limits<float>::infinity(), 0x1.fffffep-1f, -0.999969482421875f};
  std::vector<float> v = vek::test::random_floats(n, seed);
  for (size_t i = 0; i < n; i += 3) v[i] = edges[(i / 3) % (sizeof edges / sizeof edges[0])];
  return v;
}

int16_t expected_s16(float x) {
  if (std::isnan(x)) return 0;
  const double q = std::nearbyint(static_cast<double>(x) * 32768.0);
  return static_cast<int16_t>(q < -32768.0 ? -32768.0 : (q > 32767.0 ? 32767.0 : q));
}

template <class Codec, class E>
void check_writer(const Layout& l, E sentinel, E (*expected)(float)) {
  std::vector<std::vector<float>> x;
  std::vector<const float*> planar;
  for (uint32_t c = 0; c < l.channels; ++c) x.push_back(edge_and_noise(l.count, 40 + c));
  for (const auto& v : x) planar.push_back(v.data());
  Interleaved<E> out(l, sentinel);
  vek::core::pcm::from_planar<Codec>(out.pointers.data(), planar.data(), l.channels, l.stride, l.count);
  std::vector<bool> written(out.store.size(), false);
  for (uint32_t c = 0; c < l.channels; ++c)
    for (uint32_t j = 0; j < l.count; ++j) {
      const long i = out.index(c, j);
      if (i < 0) continue;
      written[static_cast<size_t>(i)] = true;
      const E want = expected(x[c][j]);
      ASSERT_EQ(std::memcmp(&out.store[static_cast<size_t>(i)], &want, sizeof(E)), 0)
          << "channel " << c << " sample " << j << " of " << x[c][j];
    }
  for (size_t i = 0; i < out.store.size(); ++i) {
    if (!written[i]) {
      ASSERT_EQ(std::memcmp(&out.store[i], &sentinel, sizeof(E)), 0) << "element " << i;
    }
  }
}

TEST(PcmVectors, WriterPutsEverySampleAtItsElementOnly) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    check_writer<vek::core::pcm::Float32, float>(l, -7.0f, [](float x) { return x; });
    check_writer<vek::core::pcm::Int16, int16_t>(l, int16_t{-7}, expected_s16);
  }
}

template <class Codec, class E>
void check_reader(const Layout& l, E (*make)(float), double scale) {
  Interleaved<E> in(l, E{});
  const std::vector<float> noise = edge_and_noise(in.store.size(), 9);
  for (size_t i = 0; i < in.store.size(); ++i) in.store[i] = make(std::isnan(noise[i]) ? 0.25f : noise[i]);
  std::vector<std::vector<float>> planar(l.channels, std::vector<float>(l.count, -7.0f));
  std::vector<float*> out;
  std::vector<const E*> pointers(in.pointers.begin(), in.pointers.end());
  for (auto& v : planar) out.push_back(v.data());
  vek::core::pcm::to_planar<Codec>(out.data(), pointers.data(), l.channels, l.stride, l.count);
  for (uint32_t c = 0; c < l.channels; ++c)
    for (uint32_t j = 0; j < l.count; ++j) {
      const long i = in.index(c, j);
      const float want = i < 0 ? -7.0f : static_cast<float>(static_cast<double>(in.store[static_cast<size_t>(i)]) * scale);
      ASSERT_EQ(std::memcmp(&planar[c][j], &want, 4), 0) << "channel " << c << " sample " << j;
    }
}

TEST(PcmVectors, ReaderTakesEverySampleFromItsElement) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    check_reader<vek::core::pcm::Float32, float>(l, [](float x) { return x; }, 1.0);
    check_reader<vek::core::pcm::Int16, int16_t>(l, [](float x) { return expected_s16(x); }, 0x1p-15);
  }
}

}  // namespace
