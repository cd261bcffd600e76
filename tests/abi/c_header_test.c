/* Every public header of the library, compiled as C and linked against libswvek.so. */
#include <stdio.h>

#include "vek/zyl_dct.h"
#include "vek/zyl_fft.h"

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
  /* A constant gives the DCT-II N times itself in bin 0 alone. */
  float data[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  _zyl_ldct2_unscaled_iplu(NULL, zyl_dct_twiddle_table16_L8, data, 8);
  for (int k = 0; k < 8; ++k) {
    const float want = k == 0 ? 4.0f : 0.0f;
    if (data[k] < want - 1e-6f || data[k] > want + 1e-6f) {
      printf("DCT-II bin %d: %g\n", k, (double)data[k]);
      return 1;
    }
  }
  return zyl_num_of_non_power_two_lengths == 31 ? 0 : 1;
}
