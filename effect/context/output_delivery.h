// Delivery of processed samples into the framework's output buffer: a copy,
// or an addition that saturates integer samples (8.24 travels as 32-bit
// integer and saturates to the 32-bit range; floats add plainly).
#pragma once

#include <cstddef>

#include "system/audio.h"

namespace movra {

// Bytes of one sample the framework delivers in `format`: 2 for 16-bit PCM,
// 4 for 32-bit, 8.24 and float, 0 for any other.
size_t deliveredSampleBytes(audio_format_t format);

// Copies (or, with `accumulate`, adds) `samples` samples of `format` from
// `from` to `to`. Any other format delivers nothing; false then.
bool deliverSamples(audio_format_t format, bool accumulate, const void* from, void* to, size_t samples);

}  // namespace movra
