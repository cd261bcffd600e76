/*
 * Writes samples to their destination by moving bytes or by adding sample for sample, with the
 * format's width deciding first whether anything is delivered at all.
 */
#include "context/output_delivery.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace movra {
namespace {

template <typename T>
T loadSample(const void* samples, size_t i) {
  T value;
  // Copied bytewise, since the untyped buffer need not be aligned for T.
  std::memcpy(&value, static_cast<const uint8_t*>(samples) + i * sizeof(T), sizeof(T));
  return value;
}

template <typename T>
void storeSample(void* samples, size_t i, T value) {
  std::memcpy(static_cast<uint8_t*>(samples) + i * sizeof(T), &value, sizeof(T));
}

// out[i] += in[i], integers saturated to their type's range.
template <typename T>
void accumulate(const void* from, void* to, size_t samples) {
  for (size_t i = 0; i < samples; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      storeSample<T>(to, i, loadSample<T>(to, i) + loadSample<T>(from, i));
    } else {
      // Two 32-bit values always fit the 64-bit sum, so the clamp sees the true one: for 16 bits,
      // 30000 + 10000 = 40000 is stored as 32767.
      const int64_t sum = int64_t{loadSample<T>(to, i)} + int64_t{loadSample<T>(from, i)};
      const int64_t low = std::numeric_limits<T>::min();
      const int64_t high = std::numeric_limits<T>::max();
      storeSample<T>(to, i, static_cast<T>(sum < low ? low : sum > high ? high : sum));
    }
  }
}

}  // namespace

size_t deliveredSampleBytes(audio_format_t format) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
      return 2;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT:
    case AUDIO_FORMAT_PCM_FLOAT:
      return 4;
    default:
      return 0;
  }
}

bool deliverSamples(audio_format_t format, bool add, const void* from, void* to, size_t samples) {
  const size_t bytes = deliveredSampleBytes(format);
  if (bytes == 0) return false;
  if (samples == 0) return true;
  if (!add) {
    // memmove, because the two ranges may overlap.
    if (from != to) std::memmove(to, from, samples * bytes);
    return true;
  }
  // Adding a buffer to itself would double its samples, so the caller has to pass two different
  // ones here.
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
      accumulate<int16_t>(from, to, samples);
      break;
    case AUDIO_FORMAT_PCM_FLOAT:
      accumulate<float>(from, to, samples);
      break;
    default:  // 32-bit and 8.24
      accumulate<int32_t>(from, to, samples);
      break;
  }
  return true;
}

}  // namespace movra
