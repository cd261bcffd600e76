/* Every public header of the library, compiled as C and linked against libswvek.so. */
#include <stdio.h>

#include "vek/zyl_fft.h"
#include "vek/zyl_mfb_d10ad.h"

int main(void) {
  float in[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float out[8];
  const zyl_fft_pair* pair = ZYL_r4_cplx_fwd_pair(4);
  if (!zyl_valid_pair_ptr(pair)) return 1;
  pair->unscaled(out, in, 4);
  for (int k = 0; k < 4; ++k) {
    if (out[2 * k] != 1.0f || out[2 * k + 1] != 0.0f) {
      printf("bin %d: %g %g\n", k, (double)out[2 * k], (double)out[2 * k + 1]);
      return 1;
    }
  }
  if (ZYL_mfb_d10ad_synthesisCL_query_mem(2, 0, 64) != (36u * 64u + 43u) * 2u + 78u) return 1;
  if (ZYL_MFB_TWID64O[0] != 1.0f) return 1;
  return zyl_num_of_non_power_two_lengths == 31 ? 0 : 1;
}
