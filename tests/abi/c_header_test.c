/* Every public header of the library, compiled as C and linked against libswvek.so. */
#include <stdio.h>
#include <stdlib.h>

#include "vek/averaging_filters.h"
#include "vek/band_gains.h"
#include "vek/hearing_protection.h"
#include "vek/level_math.h"
#include "vek/loudness_model.h"
#include "vek/qzlim.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_band.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/zyl_blk.h"
#include "vek/zyl_dsp.h"
#include "vek/zyl_dct.h"
#include "vek/zyl_fft.h"
#include "vek/zyl_hybrid.h"
#include "vek/zyl_mfb_d10ad.h"
#include "vek/zyl_fft_object.h"

/* The framework's effect interface that the effect layer implements; its
 * layout assertions are checked as C here. */
#include "hardware/audio_effect.h"

/* Calls a sample of the library's C interface and returns 0 when each check passes, or 1 at the
   first one that fails; some failures also print the value found. The checks run from top to
   bottom and don't depend on each other's results. Objects follow one pattern: the caller supplies
   memory of a known or queried size, an init or open call builds the object in it, the calls under
   test run, and memory from the heap is freed last. Results that are exact in float are compared
   with ==, those with rounded factors within a small tolerance. */
int main(void) {
  /* The content modules' fast maths are inline C. */
  if (VEK_CPDP_PVT_hdr_P2powP(3.0f) != 8.0f || VEK_CPDP_PVT_newton_raphson_div(0.25f, 0.5f) != 0.5f) return 1;
  /* The expected 0.25 is the quarter turn of atan2(1, 0) counted in whole turns; in radians it
     would be about 1.57. */
  if (VEK_CPDP_PVT_hdr_Latan2PP(1.0f, 0.0f) != 0.25f) return 1;
  /* Eight floats are four complex points, real and imaginary parts interleaved. The impulse sits
     at point 0, so its transform is 1 + 0i in each bin, with no rounding. */
  float in[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float out[8];
  const zyl_fft_pair* pair = ZYL_r4_cplx_fwd_pair(4);
  if (!zyl_valid_pair_ptr(pair)) return 1;
  /* The length counts complex points, 4, not the 8 floats of each buffer. */
  pair->unscaled(out, in, 4);
  for (int k = 0; k < 4; ++k) {
    if (out[2 * k] != 1.0f || out[2 * k + 1] != 0.0f) {
      printf("bin %d: %g %g\n", k, (double)out[2 * k], (double)out[2 * k + 1]);
      return 1;
    }
  }
  {
    /* The real FFT of 1, 2, 4, 8: DC, Nyquist, then X[1]. */
    float signal[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    float spectrum[4];
    /* DC is 1 + 2 + 4 + 8 = 15, Nyquist 1 - 2 + 4 - 8 = -5, and X[1] = (1 - 4) + (8 - 2)i = -3 +
       6i. The first two are purely real, so four floats hold the whole spectrum. */
    const float want[4] = {15.0f, -5.0f, -3.0f, 6.0f};
    if (ZYL_r4_rfft_nn(signal, spectrum, 2) != spectrum) return 1;
    for (int i = 0; i < 4; ++i) {
      if (spectrum[i] != want[i]) {
        printf("real spectrum %d: %g\n", i, (double)spectrum[i]);
        return 1;
      }
    }
  }
  if (zyl_num_of_non_power_two_lengths != 31) return 1;
  {
    /* The generic object's inverse of a unit impulse is all ones. */
    unsigned char memory[47];
    float x[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float y[8];
    zyl_fft_state* state;
    /* The size is checked before init because init gets no length and couldn't tell that the array
       is too short. */
    if (ZYL_fft_state_query_mem(4, 0x08) != sizeof memory) return 1;
    state = ZYL_fft_init(memory, 4, 0x08);
    /* The kernel tables are indexed by the base-2 logarithm of the length, so a length of 4 must
       select entry 2. */
    if (state == NULL || state->inv_unscaled != zyl_fft_cplx_inv_usc[2]) return 1;
    ZYL_fft_CLinv_unscaledCL(state, y, x);
    for (int k = 0; k < 4; ++k) {
      if (y[2 * k] != 1.0f || y[2 * k + 1] != 0.0f) {
        printf("object bin %d: %g %g\n", k, (double)y[2 * k], (double)y[2 * k + 1]);
        return 1;
      }
    }
    ZYL_fft_shutdown(state);
  }
  if (ZYL_Lpow05I16(0) != 1.0f) return 1;
  {
    float block[32];
    int i;
    for (i = 0; i < 32; ++i) block[i] = -1.0f;
    /* Works in place, with one block as both input and output. Each sum is -1 + 1 = 0, and the
       scaled multiply that follows must leave that zero alone. */
    zyl_BLsaddBLL_flex(block, block, 1.0f);
    zyl_BLmpy_scaleBLSU_inplace_flex(block, 0.5f, 8);
    for (i = 0; i < 32; ++i)
      if (block[i] != 0.0f) return 1;
  }
  {
    vek_cpdp_init_info info = {48000, 1, 0, 1, 0, 12, 0};
    void* memory;
    vek_cpdp_state* state;
    if (vek_cpdp_query_memory(&info) == 0) return 1;
    memory = malloc((size_t)vek_cpdp_query_memory(&info));
    state = vek_cpdp_init(&info, memory);
    if (state == NULL) return 1;
    if (vek_cpdp_bass_extraction_enable_set(state, 1) != 0) return 1;
    if (vek_cpdp_bass_extraction_cutoff_frequency_set(state, 120) != 0) return 1;
    /* The caller owns the memory, and shutdown still works on the state, so free comes after it. */
    vek_cpdp_shutdown(state);
    free(memory);
  }
  {
    /* A constant gives the DCT-II N times itself in bin 0 alone. */
    float data[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    /* Runs in place with no kernel pair given. Bin 0 is 8 * 0.5 = 4; in the other bins the cosines
       cancel, but only up to their rounding, hence the tolerance below. */
    _zyl_ldct2_unscaled_iplu(NULL, zyl_dct_twiddle_table16_L8, data, 8);
    for (int k = 0; k < 8; ++k) {
      const float want = k == 0 ? 4.0f : 0.0f;
      if (data[k] < want - 1e-6f || data[k] > want + 1e-6f) {
        printf("DCT-II bin %d: %g\n", k, (double)data[k]);
        return 1;
      }
    }
  }
  if (vek_cpdp_get_process_channels(13) != 12) return 1;
  {
    /* A setter and a read-out from C: 20 partitions at 48 kHz, 47 Hz first. */
    vek_cpdp_init_info info = {48000, 1, 0, 0, 0, 2, 2};
    void* memory = malloc((size_t)vek_cpdp_query_memory(&info));
    vek_cpdp_state* core = vek_cpdp_init(&info, memory);
    uint32_t count = 0, frequencies[20];
    int32_t gains[20], excitations[20];
    /* The || chain stops at the first failure, so no call gets a null core. The outcome is kept in
       a variable because shutdown and free must run before the return. */
    int failed = core == NULL || vek_cpdp_de_amount_set(core, 40) != 0 ||
                 vek_cpdp_vis_bands_get(core, &count, frequencies, gains, excitations) != 0 || count != 20 ||
                 frequencies[0] != 47 || gains[0] != 0;
    if (core != NULL) vek_cpdp_shutdown(core);
    free(memory);
    if (failed) return 1;
  }
  {
    /* One block of silent stereo through prepare and process: silence out, the
     * initial weights back while no classifier runs. */
    vek_cpdp_init_info info = {48000, 1, 1, 0, 0, 2, 1};
    void* memory = malloc((size_t)vek_cpdp_query_memory(&info));
    void* scratch = malloc((size_t)vek_cpdp_query_scratch(&info));
    vek_cpdp_state* core = memory != NULL ? vek_cpdp_init(&info, memory) : NULL;
    /* Static storage starts at zero, which makes the input silent. The two channels are
       interleaved: each channel pointer starts one float further on and steps by 2, for 256
       samples per channel. */
    static float input[2 * 256], output[2 * 256];
    void* in_channels[2] = {input, input + 1};
    void* out_channels[2] = {output, output + 1};
    const vek_cpdp_pcm_buffer in = {2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
    const vek_cpdp_pcm_buffer out = {2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
    int failed = core == NULL || scratch == NULL ||
                 vek_cpdp_prepare(core, 1, &in, 0x22, NULL, NULL, NULL, NULL) != 2;
    if (!failed) {
      int i;
      vek_cpdp_process_output result;
      /* Filled with ones first, so a sample that the processing leaves unwritten fails the silence
         check. */
      for (i = 0; i < 2 * 256; ++i) output[i] = 1.0f;
      result = vek_cpdp_process(core, &out, scratch);
      failed = result.leveler_weight != 0x7fffffff || result.speech_confidence != 0;
      for (i = 0; i < 2 * 256; ++i) failed = failed || output[i] != 0.0f;
    }
    if (core != NULL) vek_cpdp_shutdown(core);
    free(scratch);
    free(memory);
    if (failed) return 1;
  }
  {
    /* Parameter setters with array arguments, called from C. */
    vek_cpdp_init_info info = {48000, 1, 0, 0, 1, 2, 0};
    void* memory = malloc((size_t)vek_cpdp_query_memory(&info));
    vek_cpdp_state* state = memory != NULL ? vek_cpdp_init(&info, memory) : NULL;
    const int32_t band[10] = {1, -800, 100, -600, -400, -200, -100, 10, 100, 20};
    const int32_t* bands[8] = {band, band, band, band, band, band, band, band};
    const int32_t sibilance[6] = {-10, -20, -30, -40, -50, -60};
    const int32_t* sets[1] = {sibilance};
    const uint32_t shifts[2] = {0, 1};
    vek_cpdp_complex_equalizer_block block = {{0}};
    const int32_t* blocks[2] = {block.coefficients, NULL};
    int ok = state != NULL && vek_cpdp_bass_mbdrc_tuning_set(state, bands) == 0 &&
             vek_cpdp_regulator_sibilance_suppress_amounts_set(state, 1, sets) == 0 &&
             vek_cpdp_virtual_bass_mode_set(state, 2) == 0;
    if (state != NULL) {
      /* The result of this setter isn't part of ok; the call only has to compile, link and run,
         here with a null second block. */
      vek_cpdp_complex_equalizer_tuning_set(state, shifts, blocks);
      vek_cpdp_shutdown(state);
    }
    free(memory);
    if (!ok) return 1;
  }
  {
    /* A unit value in band 0 comes back from the hybrid bank 6 slots later. */
    unsigned char state[343], handle[39], synthesis_handle[15];
    zyl_hybrid_analysis_handle* a = ZYL_hybrid_analysisCL_open(5, state, NULL, handle);
    zyl_hybrid_synthesis_handle* s = ZYL_hybrid_synthesisCL_open(5, NULL, NULL, synthesis_handle);
    zyl_cplx in[3] = {{1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}}, sub[16], back[3];
    int n;
    if (a == NULL || s == NULL) return 1;
    for (n = 0; n <= 6; ++n) {
      ZYL_CLhybrid_analysisCL(a, sub, in);
      ZYL_CLhybrid_synthesisCL(s, back, sub);
      /* Only slot 0 carries the unit value. After the seventh pass, n = 6, back holds the output 6
         slots later. */
      in[0].re = 0.0f;
    }
    if (back[0].re < 0.999999f || back[0].re > 1.000001f) return 1;
  }
  /* With 2 and 64 in the call, the expected size works out to (2304 + 43) * 2 + 78 = 4772. */
  if (ZYL_mfb_d10ad_synthesisCL_query_mem(2, 0, 64) != (36u * 64u + 43u) * 2u + 78u) return 1;
  if (ZYL_MFB_TWID64O[0] != 1.0f) return 1;
  return 0;
}
