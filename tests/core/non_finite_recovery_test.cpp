// Every stateful stage must let the output become finite again within one
// second after a NaN or Inf input sample has passed. One table walks the
// configurations through prepare and process: each module switch, output
// rendering and bass generator, at each rate class with both filter-bank
// flavours. A new module adds its switch to kSwitches, and a new layout or
// rendering its row to kConfigurations.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;

// One row of the test table. The members from input_channels on have defaults, so a row lists
// values only up to the last one it changes, and the order of the members matters to every row.
struct Configuration {
  const char* name;
  // A plain function pointer: named functions and lambdas without a capture fit, but a lambda that
  // captures something would not compile here.
  void (*set)(vek_cpdp_state*);  // the switches, after init; nullptr: none
  uint32_t input_channels = 2;
  uint32_t variant = 0;          // init record: processing variant,
  uint32_t bass = 0;             // bass generator (1 data bass, 2 virtual bass)
  bool classifier = true;        // and the content classifier
  bool binaural = false;         // with binaural detection (its capture and cue features)
};

// Gives prepare the format code for a channel count; in each code the lowest hex digit equals the
// count. A count without a case silently gets the stereo code, so a row with a new layout needs a
// case here too.
uint32_t input_format(uint32_t channels) {
  switch (channels) {
    case 1: return 0x11;
    case 6: return 0x156;
    case 8: return 0x178;
    case 10: return 0x217a;
    case 12: return 0x417c;
    default: return 0x22;
  }
}

// Centre spreading is switched on along with the decoder, so that its state is exercised in each
// configuration that decodes surround.
void surround_decoder(vek_cpdp_state* s) {
  vek_cpdp_surround_decoder_enable_set(s, 1);
  vek_cpdp_surround_decoder_center_spreading_enable_set(s, 1);
}
// The compressor is part of this switch because it follows the leveler and would otherwise not be
// run by the table.
void leveler(vek_cpdp_state* s) {
  vek_cpdp_volume_leveler_enable_set(s, 1);
  vek_cpdp_volume_leveler_compressor_enable_set(s, 1);
}
// Turns on all the paths by which the classifier steers other modules. A bad value in its features
// could reach each of those modules through them.
void steering(vek_cpdp_state* s) {
  vek_cpdp_mi2ieq_steering_enable_set(s, 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, 1);
  vek_cpdp_mi2surround_compressor_steering_enable_set(s, 1);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
  vek_cpdp_mi2virtualizer_binaural_steering_enable_set(s, 1);
}
// Enables the two optional parts together with the regulator itself, so their state is tested as
// well.
void regulator(vek_cpdp_state* s) {
  vek_cpdp_regulator_enable_set(s, 1);
  vek_cpdp_regulator_sibilance_suppress_enable_set(s, 1);
  vek_cpdp_regulator_speaker_distortion_enable_set(s, 1);
}

// Data bass harmonics of every order with its compressor (on by default).
void data_bass_harmonics(vek_cpdp_state* s) {
  const int32_t harmonics[4] = {-2080, 240, 240, 240};
  vek_cpdp_virtual_bass_harmgains_set(s, 4, harmonics);
  vek_cpdp_virtual_bass_mode_set(s, 3);
}

// The highest amount and ducking used in this table. The plain switch below leaves both at their
// defaults, so the two cases run differently.
void dialogue_enhancer(vek_cpdp_state* s) {
  vek_cpdp_de_enable_set(s, 1);
  vek_cpdp_de_amount_set(s, 16);
  vek_cpdp_de_ducking_set(s, 16);
}

// The module switches: each runs on its own with stereo input and the
// defaults, and all of them together in the configurations below.
struct Switch {
  // Serves as the trace text of a failing run, so it should be unique in both tables.
  const char* name;
  void (*on)(vek_cpdp_state*);
};
// An entry is used twice: the test runs it alone, and every_switch applies it along with all the
// others. An entry should therefore only switch its module on and leave the output mode to the
// configurations.
const Switch kSwitches[] = {
    {"dialogue enhancer", [](vek_cpdp_state* s) { vek_cpdp_de_enable_set(s, 1); }},
    {"rs", [](vek_cpdp_state* s) { vek_cpdp_rs_enable_set(s, 1); }},
    {"surround decoder", surround_decoder},
    {"Lt/Rt 3D decoder", [](vek_cpdp_state* s) { vek_cpdp_ltrt3d_decoder_enable_set(s, 1); }},
    {"volume modeler", [](vek_cpdp_state* s) { vek_cpdp_volume_modeler_enable_set(s, 1); }},
    {"intelligent equalizer", [](vek_cpdp_state* s) { vek_cpdp_ieq_enable_set(s, 1); }},
    {"volume leveler", leveler},
    {"hearing protection", [](vek_cpdp_state* s) { vek_cpdp_hearing_protection_enable_set(s, 1); }},
    {"steering", steering},
    {"audio optimizer", [](vek_cpdp_state* s) { vek_cpdp_audio_optimizer_enable_set(s, 1); }},
    {"process optimizer", [](vek_cpdp_state* s) { vek_cpdp_process_optimizer_enable_set(s, 1); }},
    {"bass extraction", [](vek_cpdp_state* s) { vek_cpdp_bass_extraction_enable_set(s, 1); }},
    {"bass enhancer", [](vek_cpdp_state* s) { vek_cpdp_bass_enhancer_enable_set(s, 1); }},
    {"bass multiband compressor", [](vek_cpdp_state* s) { vek_cpdp_bass_mbdrc_enable_set(s, 1); }},
    {"regulator", regulator},
    {"graphic equalizer", [](vek_cpdp_state* s) { vek_cpdp_graphic_equalizer_enable_set(s, 1); }},
    {"complex equalizer", [](vek_cpdp_state* s) { vek_cpdp_complex_equalizer_enable_set(s, 1); }},
};

// Applies the table from top to bottom on the same core. If two entries ever set the same
// parameter, the later one wins.
void every_switch(vek_cpdp_state* s) {
  for (const Switch& w : kSwitches) w.on(s);
}

// The mode is a template argument so that output_mode<8> is an ordinary function with the
// signature the table expects. A lambda capturing the number could not be stored there.
template <int Mode>
void output_mode(vek_cpdp_state* s) {
  vek_cpdp_output_mode_set(s, Mode, 0, nullptr);
}

// Init records, layouts and renderings, beside the switches.
const Configuration kConfigurations[] = {
    {"defaults", nullptr},
    {"processing variant 1", nullptr, 2, 1},
    {"processing variant 2", nullptr, 2, 2},
    {"no classifier", nullptr, 2, 0, 0, false},
    {"data bass", nullptr, 2, 0, 1},
    {"virtual bass", nullptr, 2, 0, 2},
    {"data bass harmonics, mode 3", data_bass_harmonics, 2, 0, 1},
    {"virtual bass generating harmonics", [](vek_cpdp_state* s) { vek_cpdp_virtual_bass_mode_set(s, 3); }, 2, 0, 2},
    {"mono", nullptr, 1},
    {"surround decoder to 5.1",
     [](vek_cpdp_state* s) {
       // The decoder needs more output channels than the stereo input to have something to fill,
       // hence the switch of output mode in the same row.
       surround_decoder(s);
       vek_cpdp_output_mode_set(s, 3, 0, nullptr);
     }},
    {"surround decoder, stereo to 7.1.2",
     [](vek_cpdp_state* s) {
       surround_decoder(s);
       vek_cpdp_output_mode_set(s, 7, 0, nullptr);
     }},
    {"surround decoder, 5.1 to 7.1 keeping the centre",
     [](vek_cpdp_state* s) {
       // The dialogue enhancer is on together with the decoder, which is the combination that the
       // row's name describes.
       surround_decoder(s);
       vek_cpdp_de_enable_set(s, 1);
       vek_cpdp_output_mode_set(s, 5, 0, nullptr);
     },
     6},
    {"surround decoder, 7.1 to 5.1.2",
     [](vek_cpdp_state* s) {
       surround_decoder(s);
       vek_cpdp_output_mode_set(s, 6, 0, nullptr);
     },
     8},
    {"Lt/Rt 3D decoder to 7.1.4",
     [](vek_cpdp_state* s) {
       vek_cpdp_ltrt3d_decoder_enable_set(s, 1);
       vek_cpdp_output_mode_set(s, 13, 0, nullptr);
     }},
    {"headphone virtualizer", output_mode<8>},
    {"speaker virtualizer, 5.1", output_mode<10>},
    {"speaker virtualizer mode 1, 5.1 in",
     [](vek_cpdp_state* s) {
       // The virtualizer mode alone would not be enough; the output mode below selects the speaker
       // virtualizer rendering in which it applies.
       vek_cpdp_speaker_virtualizer_mode_set(s, 1);
       vek_cpdp_output_mode_set(s, 10, 0, nullptr);
     },
     6},
    {"speaker virtualizer, 5.1.2 as a pair",
     [](vek_cpdp_state* s) {
       vek_cpdp_speaker_virtualizer_mode_set(s, 2);
       vek_cpdp_output_mode_set(s, 11, 0, nullptr);
     }},
    {"speaker virtualizer, 7.1.4", output_mode<15>},
    {"5.1 in, 5.1 out", output_mode<3>, 6},
    {"7.1.4 in, 7.1.4 out", output_mode<13>, 12},
    {"7.1.4 in, headphone virtualizer", output_mode<9>, 12},
    {"dialogue enhancer at full amount and ducking", dialogue_enhancer},
    {"dialogue enhancer, steered by the classifier",
     [](vek_cpdp_state* s) {
       dialogue_enhancer(s);
       vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, 1);
     }},
    {"rs at full amount",
     [](vek_cpdp_state* s) {
       vek_cpdp_rs_enable_set(s, 1);
       vek_cpdp_rs_amount_set(s, 16);
     }},
    {"surround compressor at 6 dB, 5.1 in, speaker virtualizer",
     [](vek_cpdp_state* s) {
       // The row's name gives this 96 as 6 dB, so one step is a sixteenth of a dB.
       vek_cpdp_surround_boost_set(s, 96);
       vek_cpdp_output_mode_set(s, 10, 0, nullptr);
     },
     6},
    {"regulator, three groups with stress and sibilance, 5.1 out",
     [](vek_cpdp_state* s) {
       // The switches come first, then the amounts, so the regulator is on when the tuning is
       // committed by the first prepare.
       regulator(s);
       const int32_t stress[3] = {96, 48, 288};
       vek_cpdp_regulator_stress_amount_set(s, 3, stress);
       const int32_t set[6] = {-160, -160, -320, -320, -560, -560};
       // All three groups point to the same six values. The setter takes one pointer per group, so
       // the outer array has to be as long as the count passed with it.
       const int32_t* const sets[3] = {set, set, set};
       vek_cpdp_regulator_sibilance_suppress_amounts_set(s, 3, sets);
       vek_cpdp_output_mode_set(s, 3, 0, nullptr);
     },
     6},
    {"woofer regulator on the LFE, 5.1 out",
     [](vek_cpdp_state* s) {
       regulator(s);
       vek_cpdp_woofer_regulator_enable(s, 1);
       vek_cpdp_output_mode_set(s, 3, 0, nullptr);
     },
     6},
    {"steered leveler, stereo to headphones",
     [](vek_cpdp_state* s) {
       leveler(s);
       surround_decoder(s);
       vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
       vek_cpdp_output_mode_set(s, 8, 0, nullptr);
     }},
    {"bass multiband compressor with every band cutting",
     [](vek_cpdp_state* s) {
       vek_cpdp_bass_mbdrc_enable_set(s, 1);
       const int32_t band[10] = {1, -1600, 96, -1200, -800, -400, -480, 5, 200, 48};
       // One set of ten values is shared by all eight bands, so every band compresses and carries
       // its own gain history.
       const int32_t* const bands[8] = {band, band, band, band, band, band, band, band};
       vek_cpdp_bass_mbdrc_tuning_set(s, bands);
     }},
    {"steered classifier with binaural cues", steering, 2, 0, 0, true, true},
    {"every switch", every_switch},
    {"every switch, 5.1 in, speaker virtualizer",
     [](vek_cpdp_state* s) {
       // The output mode is set after the switches, so that no switch can undo it.
       every_switch(s);
       vek_cpdp_output_mode_set(s, 10, 0, nullptr);
     },
     6, 0, 2},
};

// Each rate class (64, 128 and 256 bands) with both filter-bank flavours.
const vek::test::RateFlavour kRates[] = {{48000, 0}, {48000, 1}, {88200, 0}, {96000, 1}, {176400, 1}, {192000, 0}};

// Several blocks go through each prepare and process call, so a bad value is also carried from
// block to block within one call.
constexpr uint32_t kBlocksPerCall = 8;

// The fixture holds nothing itself; it only passes the rate and flavour to the test, which builds
// a new core for each configuration.
class NonFiniteInput : public testing::TestWithParam<vek::test::RateFlavour> {};

// One NaN (channel 0) and one Inf (the last input channel) after a tenth of a
// second of noise: the output must be finite before the block that holds them,
// and from one second after them on, while it still carries the signal.
TEST_P(NonFiniteInput, OutputIsFiniteAgainWithinOneSecond) {
  const vek::test::RateFlavour rf = GetParam();
  const size_t rate = rf.rate;
  std::vector<Configuration> runs(std::begin(kConfigurations), std::end(kConfigurations));
  // Each switch becomes a run of its own with the default stereo input and init record.
  for (const Switch& w : kSwitches) runs.push_back({w.name, w.on});
  for (const Configuration& k : runs) {
    SCOPED_TRACE(k.name);
    // The core is built for 12 output channels in all runs, so any output mode in the table fits.
    vek_cpdp_init_info info = make_info(rf.rate, rf.flavour, k.variant, k.bass, k.classifier, 12);
    info.mi_binaural_enable = k.binaural ? 1u : 0u;
    Driver d(info);
    ASSERT_NE(d.get(), nullptr);
    // The parameters are set between init and the first prepare, so the configuration is in force
    // from the first block.
    if (k.set != nullptr) k.set(d.get());
    const uint32_t block = d.block_samples(), call = kBlocksPerCall * block;
    // The 37 moves the NaN off a round position. At 48 kHz it sits at sample 4837; with blocks of
    // 256 that is the block starting at 4608, and enough clean blocks have passed for the stages
    // to settle.
    const size_t poison = rate / 10 + 37;
    // A quarter of a second after the limit is kept for measuring, and the length is rounded up to
    // whole calls so that no slice runs past the signal. At 48 kHz with calls of 2048 samples,
    // 52837 + 12000 = 64837 becomes 65536.
    const size_t recovered = poison + rate, length = (recovered + rate / 4 + call - 1) / call * call;
    vek::test::Signal x = vek::test::noise(k.input_channels, length, 11, 0.25f);
    x[0][poison] = std::numeric_limits<float>::quiet_NaN();
    // The Inf comes 101 samples later and in the last channel, so stereo and wider inputs are hit
    // in two channels. The second is counted from the NaN, which leaves slightly less time to
    // recover from the Inf.
    x[k.input_channels - 1][poison + 101] = std::numeric_limits<float>::infinity();

    // The start values make a run without any bad sample pass: first_bad then lies at the end of
    // the signal and last_bad at 0.
    size_t first_bad = length, last_bad = 0, tail_count = 0;
    double tail_energy = 0.0;
    for (size_t at = 0; at < length; at += call) {
      vek::test::Signal chunk;
      for (const auto& c : x) chunk.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(at),
                                                 c.begin() + static_cast<std::ptrdiff_t>(at + call));
      vek::test::Pcm pcm = vek::test::float_pcm(chunk);
      // Prepare returns the number of output channels, which depends on the output mode. It limits
      // the loop below, and 0 would mean that nothing is checked.
      const uint32_t n = d.prepare(kBlocksPerCall, pcm.desc(), input_format(k.input_channels));
      ASSERT_NE(n, 0u);
      // The buffer has room for all 12 channels whatever the mode, and a new one per call keeps
      // old samples from being mistaken for output.
      FloatOutput out(12, call);
      d.process(out.desc());
      for (uint32_t j = 0; j < call; ++j)
        for (uint32_t c = 0; c < n; ++c) {
          const float v = out.at(c, j);
          // Bad samples are recorded only by position. Adding them to the energy would make the
          // sum itself NaN and hide how loud the rest of the tail is.
          if (!std::isfinite(v)) {
            first_bad = std::min(first_bad, at + j);
            last_bad = std::max(last_bad, at + j);
          } else if (at + j >= recovered) {
            tail_energy += double{v} * double{v};
            ++tail_count;
          }
        }
    }
    // The limit is the start of the block and not the sample itself, because a block is processed
    // as a whole and the NaN may reach outputs earlier in it.
    EXPECT_GE(first_bad, poison / block * block) << "non-finite output before the block that held the NaN";
    EXPECT_LT(last_bad, recovered) << "still non-finite " << static_cast<double>(last_bad - poison) / static_cast<double>(rate)
                                   << " s after the NaN";
    // Without this check a stage could pass by falling silent for good after the NaN. The root
    // mean square covers all channels of the tail; max keeps the division defined when the tail is
    // empty, and the resulting 0 then fails the test.
    EXPECT_GT(std::sqrt(tail_energy / static_cast<double>(std::max<size_t>(tail_count, 1))), 1e-3)
        << "(nearly) silent after the NaN";
  }
}

INSTANTIATE_TEST_SUITE_P(RatesAndFlavours, NonFiniteInput, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<vek::test::RateFlavour>& p) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so rate and flavour are joined, as in 48000Hz_flavour0.
                           return std::to_string(p.param.rate) + "Hz_flavour" + std::to_string(p.param.flavour);
                         });

}  // namespace
