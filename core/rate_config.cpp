/*
 * Maps a sample rate and flavour to a row of the shared rate table; a pair with no row gives null.
 */
#include "vek/vek_cpdp_rate_config.h"

extern "C" const vek_cpdp_rate_config* VEK_CPDP_PVT_vek_cpdp_coefs_find(uint64_t sample_rate, uint32_t flavour) {
  const vek_cpdp_rate_config* r = VEK_CPDP_PVT_RATE_CONFIGS;
  switch (sample_rate) {
    case 32000: return flavour <= 1 ? &r[0 + flavour] : nullptr;
    case 44100: return flavour <= 1 ? &r[2 + flavour] : nullptr;
    case 48000: return flavour <= 1 ? &r[4 + flavour] : nullptr;
    // From 88200 up, flavour is not looked at.
    case 88200: return &r[6];
    case 96000: return &r[7];
    case 176400: return &r[8];
    case 192000: return &r[9];
    default: return nullptr;
  }
}
