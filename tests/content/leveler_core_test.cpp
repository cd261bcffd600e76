// The leveler through vek_cpdp_process: harmonic tones with a new pitch every
// 250 ms at two levels 20 dB apart come out closer together with the leveler
// on, the loud one lowered and the quiet one raised; with it off they keep
// their distance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace {

constexpr uint32_t kRate = 48000, kBlock = 256;

// Output level (dB of the RMS over the last 15 s) of 30 s of tones at the
// given peak level (dB below full scale), with the leveler on or off.
double output_level(double level_db, bool leveler) {
  vek_cpdp_init_info info{};
  info.sample_rate = kRate;
  info.flavour = 1;
  info.max_output_channels = 2;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  vek_cpdp_volume_leveler_enable_set(core, leveler ? 1 : 0);
  vek_cpdp_volume_leveler_amount_set(core, 10);
  vek_cpdp_volume_leveler_compressor_enable_set(core, 1);
  std::vector<float> in(2 * kBlock), out(2 * kBlock);
  void* in_channels[2] = {in.data(), in.data() + 1};
  void* out_channels[2] = {out.data(), out.data() + 1};
  const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
  const vek_cpdp_pcm_buffer output{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
  const double amplitude = std::pow(10.0, level_db / 20.0);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> pitch(150.0, 600.0);
  const uint32_t blocks = 30 * kRate / kBlock;
  double f = pitch(gen), phase = 0.0, energy = 0.0;
  uint64_t counted = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t n = 0; n < kBlock; ++n) {
      const uint64_t t = uint64_t{b} * kBlock + n;
      if (t % (kRate / 4) == 0) f = pitch(gen);
      phase += 2.0 * M_PI * f / kRate;
      double v = 0.0;
      for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
      in[2 * n] = in[2 * n + 1] = static_cast<float>(0.4 * amplitude * v);
    }
    vek_cpdp_prepare(core, 1, &input, 0x22, nullptr, nullptr, nullptr, nullptr);
    vek_cpdp_process(core, &output, scratch.data());
    if (b >= blocks / 2)
      for (const float v : out) {
        energy += static_cast<double>(v) * static_cast<double>(v);
        ++counted;
      }
  }
  vek_cpdp_shutdown(core);
  return 10.0 * std::log10(energy / static_cast<double>(counted));
}

TEST(LevelerInCore, BringsLoudAndQuietTonesTogether) {
  const double loud_off = output_level(0.0, false), quiet_off = output_level(-20.0, false);
  const double loud_on = output_level(0.0, true), quiet_on = output_level(-20.0, true);
  std::printf("off: %.2f %.2f dB, on: %.2f %.2f dB\n", loud_off, quiet_off, loud_on, quiet_on);
  EXPECT_NEAR(loud_off - quiet_off, 20.0, 0.5);
  EXPECT_LT(loud_on, loud_off);
  EXPECT_GT(quiet_on, quiet_off);
  EXPECT_LT(std::fabs(loud_on - quiet_on), 6.0);
}

}  // namespace
