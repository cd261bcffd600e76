// Product parameter codes: four characters in an int32_t, the first in the
// lowest byte ("dom" is 0x006D6F64), and the texts the logs show for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/String8.h"

namespace movra {

template <size_t N>
constexpr int32_t paramCode(const char (&name)[N]) {
  static_assert(N >= 2 && N <= 5, "a parameter code has one to four characters");
  uint32_t code = 0;
  for (size_t i = 0; i + 1 < N; ++i) code |= static_cast<uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return static_cast<int32_t>(code);
}
static_assert(paramCode("dom") == 0x006D6F64);

// The code's bytes in memory order, up to its first zero byte.
android::String8 vekParamName(int id);
// "name = v" for one value, "name = #count[first ... last]" for more and
// "name = {no values}" for none.
android::String8 vekParamNameValue(int id, const int* values, int count);
// Appends values [from, to) with the separator between them.
void appendParamValues(android::String8& text, const char* separator, const int* values, int from, int to);
// "name = #count[v0, v1, ...]", or "name = {no values}" for none: every value,
// as the accepted parameters and the parameter dump are logged.
android::String8 vekParamValueList(int id, const int* values, int count);

}  // namespace movra
