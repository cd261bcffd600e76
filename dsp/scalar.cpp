// Scalar helpers of the primitive library: the power of one half and the
// timing stubs.
#include "tables/pow05_tables.h"
#include "vek/zyl_dsp.h"

extern "C" {

float ZYL_Lpow05I16(uint32_t x) {
  using namespace vek::dsp;
  const float a = kPow05Bits0To2[x & 0x7u];
  const float b = kPow05Bits3To6[(x >> 3) & 0xFu];
  const float c = kPow05Bits7To10[(x >> 7) & 0xFu];
  const float d = kPow05Bits11To14[(x >> 11) & 0xFu];
  return b * ((a * c) * d);
}

void ZYL_time_init(void) {}
void ZYL_time_end(void) {}
void ZYL_time_reset(uint64_t* t) { *t = 0; }
uint64_t ZYL_time_sub(uint64_t a, uint64_t b) { return a - b; }
uint64_t ZYL_time_add(uint64_t a, uint64_t b) { return a + b; }

uint64_t ZYL_time_div(uint64_t a, uint32_t d) {
  const double q = static_cast<double>(a) / static_cast<double>(d);
  // A quotient beyond the 64-bit range (d = 0, or a rounded up to 2^64) has no
  // integer value; saturate instead of converting out of range.
  if (!(q < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<uint64_t>(q);
}

int32_t ZYL_time_lt(uint64_t a, uint64_t b) { return a < b ? 1 : 0; }

}  // extern "C"
