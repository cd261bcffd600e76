// The per-call driver: what prepare accepts and returns, how process converts
// the input and brings every block into the band domain, and what reaches the
// block pipeline's entry. The program links with the entry wrapped
// (-Wl,--wrap=cqmf_process_channels): the wrapper records every block's
// buffers and then runs the real entry, whose end chain writes the output.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver.h"
#include "driver_test_support.h"
#include "mfb_reference.h"
#include "test_buffers.h"

namespace {

using cd = std::complex<double>;
using vek::test::noise;
using vek::test::Signal;
constexpr uint32_t kSlots = 4;

// What one call of the pipeline entry received.
struct Entry {
  std::vector<std::vector<float>> planar;  // the planar input, per channel
  uint32_t planar_channels, planar_samples;
  clvec_buffer main;                       // the record as passed
  std::vector<std::vector<std::vector<zyl_cplx>>> bands;  // [c][s]: main bands, then the upper ones
  bool upper;
  uint32_t upper_channels, upper_bands;
  uint32_t format, legacy;
  vek_cpdp_pcm_buffer output;
  std::vector<void*> output_channels;
  zyl_cplx value(uint32_t c, uint32_t s, uint32_t p) const { return bands[c][s][p]; }
};

std::vector<Entry> g_entries;

}  // namespace

extern "C" {
void __real_cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                  vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                  uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                  void* scratch);

void __wrap_cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                  vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                  uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                  void* scratch) {
  Entry e;
  e.planar_channels = planar->channels;
  e.planar_samples = planar->samples;
  for (uint32_t c = 0; c < planar->channels; ++c)
    e.planar.emplace_back(planar->channel[c], planar->channel[c] + planar->samples);
  e.main = *main;
  e.upper = upper != nullptr;
  e.upper_channels = upper != nullptr ? upper->channels : 0;
  e.upper_bands = upper != nullptr ? upper->bands : 0;
  e.bands.resize(main->channels);
  for (uint32_t c = 0; c < main->channels; ++c) {
    for (uint32_t s = 0; s < main->slots; ++s) {
      std::vector<zyl_cplx> v(main->channel_table[c][s], main->channel_table[c][s] + main->bands);
      if (upper != nullptr && c < upper->channels)
        v.insert(v.end(), upper->channel_table[c][s], upper->channel_table[c][s] + upper->bands);
      e.bands[c].push_back(v);
    }
  }
  e.format = input_format;
  e.legacy = legacy;
  e.output = *output;
  e.output_channels.assign(output->channel, output->channel + output->channels);
  g_entries.push_back(e);
  __real_cqmf_process_channels(result, state, planar, main, upper, input_format, output, legacy, scratch);
}
}  // extern "C"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::Pcm;

const vek_cpdp_init_info kStereo48 = make_info(48000, 1, 1, 0, false, 12);

// Channels first..first + count - 1 of samples [from, from + count) of x.
Signal slice(const Signal& x, uint32_t from, uint32_t count, uint32_t channels) {
  Signal y;
  for (uint32_t c = 0; c < channels; ++c) y.emplace_back(x[c].begin() + from, x[c].begin() + from + count);
  return y;
}

uint32_t format_of(uint32_t channels) {
  switch (channels) {
    case 1: return 0x11;
    case 2: return 0x22;
    case 6: return 0x156;
    case 8: return 0x178;
    case 10: return 0x217a;
    case 12: return 0x417c;
    default: return channels;
  }
}

// Feeds x in calls of `blocks` blocks through prepare and process; returns the
// entries the calls produced.
std::vector<Entry> run(Driver& d, const Signal& x, uint32_t blocks) {
  g_entries.clear();
  const uint32_t n = d.block_samples() * blocks;
  const uint32_t channels = static_cast<uint32_t>(x.size());
  FloatOutput out(channels, n);
  for (uint32_t at = 0; at + n <= x[0].size(); at += n) {
    Pcm pcm = vek::test::float_pcm(slice(x, at, n, channels));
    EXPECT_NE(d.prepare(blocks, pcm.desc(), format_of(channels)), 0u);
    d.process(out.desc());
  }
  return g_entries;
}

// ---- prepare's results -------------------------------------------------------

struct PrepareRow {
  const char* what;
  vek_cpdp_init_info info;
  uint32_t blocks, channels, type;
  void (*setup)(vek_cpdp_state*);
  uint32_t expected;
};

void mode_3(vek_cpdp_state* s) { vek_cpdp_output_mode_set(s, 3, 0, nullptr); }
void mode_10_pair(vek_cpdp_state* s) { vek_cpdp_output_mode_set(s, 10, 0, nullptr); }
void mode_10_virtualizer(vek_cpdp_state* s) {
  vek_cpdp_output_mode_set(s, 10, 0, nullptr);
  vek_cpdp_speaker_virtualizer_mode_set(s, 1);
}
void custom_3(vek_cpdp_state* s) {
  const int32_t matrix[2 * 3] = {16384, 0, 8192, 0, 16384, 8192};
  vek_cpdp_output_mode_set(s, 1, 3, matrix);
}

TEST(Prepare, ReturnsTheOutputChannelCountOrZero) {
  const vek_cpdp_init_info full = make_info(48000, 1, 0, 0, false, 12);
  const PrepareRow rows[] = {
      {"one block", kStereo48, 1, 2, 3, nullptr, 2},
      {"eight blocks", kStereo48, 8, 2, 3, nullptr, 2},
      {"no block", kStereo48, 0, 2, 3, nullptr, 0},
      {"nine blocks", kStereo48, 9, 2, 3, nullptr, 0},
      {"mono", kStereo48, 1, 1, 3, nullptr, 2},
      {"5.1", kStereo48, 1, 6, 3, nullptr, 2},
      {"7.1", kStereo48, 1, 8, 3, nullptr, 2},
      {"10 channels", kStereo48, 1, 10, 3, nullptr, 2},
      {"12 channels", kStereo48, 1, 12, 3, nullptr, 2},
      {"no channels", kStereo48, 1, 0, 3, nullptr, 0},
      {"3 channels", kStereo48, 1, 3, 3, nullptr, 0},
      {"4 channels", kStereo48, 1, 4, 3, nullptr, 0},
      {"7 channels", kStereo48, 1, 7, 3, nullptr, 0},
      {"13 channels", kStereo48, 1, 13, 3, nullptr, 0},
      {"type 1", kStereo48, 1, 2, 1, nullptr, 0},
      {"type 2", kStereo48, 1, 2, 2, nullptr, 0},
      {"type 4", kStereo48, 1, 2, 4, nullptr, 2},
      {"type 5", kStereo48, 1, 2, 5, nullptr, 2},
      {"type 6", kStereo48, 1, 2, 6, nullptr, 2},
      {"type 7", kStereo48, 1, 2, 7, nullptr, 2},
      {"type 8", kStereo48, 1, 2, 8, nullptr, 2},
      {"type 9", kStereo48, 1, 2, 9, nullptr, 0},
      {"32 kHz legacy", make_info(32000, 0, 1), 2, 2, 3, nullptr, 2},
      {"44.1 kHz", make_info(44100, 1, 1), 2, 6, 3, nullptr, 2},
      {"96 kHz", make_info(96000, 1, 1), 8, 2, 3, nullptr, 2},
      {"192 kHz", make_info(192000, 0, 2), 8, 12, 3, nullptr, 2},
      {"mode 3 requested", kStereo48, 1, 2, 3, mode_3, 6},
      {"mode 10, speaker mode 2", full, 1, 2, 3, mode_10_pair, 2},
      {"mode 10, speaker mode 1", full, 1, 2, 3, mode_10_virtualizer, 6},
      {"custom matrix of 3 outputs", kStereo48, 1, 2, 3, custom_3, 3},
  };
  for (const PrepareRow& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(row.info);
    if (row.setup != nullptr) row.setup(d.get());
    Pcm pcm(row.type, row.channels, std::max(row.blocks, 1u) * d.block_samples());
    EXPECT_EQ(d.prepare(row.blocks, pcm.desc(), format_of(row.channels)), row.expected);
    EXPECT_EQ(d->prepared_channels, row.expected);
  }
}

TEST(Prepare, RefusesMissingBuffersAndPointers) {
  Driver d(kStereo48);
  EXPECT_EQ(vek_cpdp_prepare(nullptr, 1, nullptr, 0x22, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(d.prepare(1, nullptr, 0x22), 0u);
  Pcm pcm(VEK_CPDP_SAMPLE_F32, 2, d.block_samples());
  vek_cpdp_pcm_buffer no_table = *pcm.desc();
  no_table.channel = nullptr;
  EXPECT_EQ(d.prepare(1, &no_table, 0x22), 0u);
  void* one_missing[2] = {pcm.desc()->channel[0], nullptr};
  vek_cpdp_pcm_buffer hole = *pcm.desc();
  hole.channel = one_missing;
  EXPECT_EQ(d.prepare(1, &hole, 0x22), 0u);
  EXPECT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
}

// A band-domain input of the given shape, its bands all 0.25.
struct BandInput {
  BandInput(uint32_t channels, uint32_t slots, uint32_t bands)
      : vectors(static_cast<size_t>(std::max(channels, 1u)) * std::max(slots, 1u) * 64, zyl_cplx{0.25f, -0.25f}),
        slot_pointers(static_cast<size_t>(std::max(channels, 1u)) * std::max(slots, 1u)),
        table(std::max(channels, 1u)) {
    for (uint32_t c = 0; c < std::max(channels, 1u); ++c) {
      table[c] = slot_pointers.data() + static_cast<size_t>(c) * std::max(slots, 1u);
      for (uint32_t s = 0; s < std::max(slots, 1u); ++s)
        table[c][s] = vectors.data() + (static_cast<size_t>(c) * std::max(slots, 1u) + s) * 64;
    }
    buffer = {channels, slots, bands, table.data(), channels, slots, 64};
  }
  std::vector<zyl_cplx> vectors;
  std::vector<zyl_cplx*> slot_pointers;
  std::vector<zyl_cplx**> table;
  clvec_buffer buffer;
};

TEST(PrepareCqmf, ReturnsTheOutputChannelCountOrZero) {
  struct Row {
    const char* what;
    vek_cpdp_init_info info;
    uint32_t channels, slots, bands, expected, blocks;
  };
  const Row rows[] = {
      {"4 slots", kStereo48, 2, 4, 64, 2, 1},        {"32 slots", kStereo48, 2, 32, 64, 2, 8},
      {"no slot", kStereo48, 2, 0, 64, 0, 0},        {"6 slots", kStereo48, 2, 6, 64, 0, 1},
      {"36 slots", kStereo48, 2, 36, 64, 0, 9},      {"1 band", kStereo48, 2, 4, 1, 2, 1},
      {"no band", kStereo48, 2, 4, 0, 0, 1},         {"65 bands", kStereo48, 2, 4, 65, 0, 1},
      {"12 channels", kStereo48, 12, 4, 64, 2, 1},   {"4 channels", kStereo48, 4, 4, 64, 0, 1},
      {"32 kHz", make_info(32000, 0, 1), 6, 8, 64, 2, 2},
      {"96 kHz", make_info(96000, 1, 1), 2, 4, 64, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Driver d(row.info);
    BandInput in(row.channels, row.slots, row.bands);
    EXPECT_EQ(vek_cpdp_prepare_cqmf(d.get(), &in.buffer, format_of(row.channels), nullptr, nullptr, nullptr, nullptr),
              row.expected);
    EXPECT_EQ(d->blocks, row.blocks);
    EXPECT_EQ(d->input.channels, 0u);
  }
  Driver d(kStereo48);
  BandInput holes(2, 8, 64);
  holes.table[1][5] = nullptr;
  EXPECT_EQ(vek_cpdp_prepare_cqmf(d.get(), &holes.buffer, 0x22, nullptr, nullptr, nullptr, nullptr), 0u);
  holes.table[1] = nullptr;
  EXPECT_EQ(vek_cpdp_prepare_cqmf(d.get(), &holes.buffer, 0x22, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(vek_cpdp_prepare_cqmf(d.get(), nullptr, 0x22, nullptr, nullptr, nullptr, nullptr), 0u);
}

// The format word must describe the input: a total channel count other than
// the input's, fields that do not add up to the total, or a layout the core
// does not take are refused before anything is committed or recorded, for PCM
// and for band-domain input alike.
TEST(Prepare, RefusesAFormatWordOfAnotherChannelCount) {
  struct Row {
    uint32_t channels, format, expected;
  };
  const Row rows[] = {{1, 0x11, 2},    {1, 0x22, 0},    {2, 0x22, 2},     {2, 0x11, 0},     {2, 0x156, 0},
                      {6, 0x156, 2},   {6, 0x22, 0},    {6, 0x178, 0},    {8, 0x178, 2},    {8, 0x2158, 2},
                      {10, 0x217a, 2}, {10, 0x415a, 2}, {12, 0x417c, 2},  {12, 0x415a, 0},  {2, 0x0, 0},
                      // Fields that do not add up to the total.
                      {6, 0x26, 0},    {2, 0x122, 0},   {8, 0x9158, 0},   {8, 0xF158, 0},   {12, 0x117c, 0},
                      {1, 0x1, 0},
                      // Fields that add up, but to no layout of the core's channel order.
                      {6, 0x66, 0},    {2, 0x112, 0},   {8, 0x2248, 0},   {6, 0x2136, 0},   {2, 0x2002, 0},
                      // Bits beyond the 16 of a format word.
                      {2, 0x10022, 0}, {6, 0x80000156, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.channels) + " channels, format " + std::to_string(row.format));
    Driver d(kStereo48);
    vek_cpdp_output_mode_set(d.get(), 3, 0, nullptr);
    Pcm pcm(VEK_CPDP_SAMPLE_F32, row.channels, d.block_samples());
    EXPECT_EQ(d.prepare(1, pcm.desc(), row.format), row.expected == 0 ? 0u : 6u);
    EXPECT_EQ(d->input_format, row.expected == 0 ? 0x22u : row.format) << "a refused word was stored";
    EXPECT_EQ(d->input_channels, row.expected == 0 ? 2u : row.channels) << "a refused count was stored";
    EXPECT_EQ(d->output_mode_eff, row.expected == 0 ? 1u : 3u) << "a refused prepare committed";
    Driver band(kStereo48);
    BandInput in(row.channels, 4, 64);
    EXPECT_EQ(vek_cpdp_prepare_cqmf(band.get(), &in.buffer, row.format, nullptr, nullptr, nullptr, nullptr),
              row.expected);
  }
}

// A refused format word never reaches a block, in any output mode: process
// after the refused prepare leaves the output as it was, and the next prepare
// with the layout's own word processes as usual. An 8-channel input described
// with 9 to 15 heights once drove the 5.1.x to 7.1.x converter of modes 7 and
// 13 to channel -1.
TEST(Prepare, RefusedFormatWordsReachNoBlockInAnyOutputMode) {
  struct Row {
    uint32_t channels, format;
  };
  const Row rows[] = {{8, 0x9158}, {8, 0xA158}, {8, 0xF158}, {6, 0x26}, {2, 0x122},
                      {6, 0x66},   {2, 0x112},  {8, 0x2248}, {12, 0x117c}};
  for (uint32_t mode = 0; mode < 16; ++mode) {
    for (const Row& row : rows) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(row.channels) + " channels, format " +
                   std::to_string(row.format));
      Driver d(kStereo48);
      vek_cpdp_output_mode_set(d.get(), mode, 0, nullptr);
      Pcm pcm = vek::test::float_pcm(vek::test::noise(row.channels, d.block_samples(), mode + 1, 0.5f));
      FloatOutput out(12, d.block_samples());
      EXPECT_EQ(d.prepare(1, pcm.desc(), row.format), 0u);
      d.process(out.desc());
      EXPECT_TRUE(out.untouched());
      ASSERT_NE(d.prepare(1, pcm.desc(), format_of(row.channels)), 0u);
      d.process(out.desc());
      EXPECT_FALSE(out.untouched());
      EXPECT_TRUE(out.intact());
      EXPECT_TRUE(d.scratch_guard_intact());
    }
  }
}

TEST(Prepare, TakesOverTheSideInputs) {
  Driver d(kStereo48);
  vek_cpdp_state* s = d.get();
  Pcm pcm(VEK_CPDP_SAMPLE_F32, 2, d.block_samples());

  // Steering: all five words given, in Q31.
  const int64_t steering[5] = {0x40000000, -0x40000000, 0x7fffffff, int64_t{-1} << 31, 0x20000000};
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22, steering), 2u);
  EXPECT_EQ(s->external_weights_absent, 0u);
  const float want[7] = {0.5f, -0.5f, 1.0f, 0.0f, -1.0f, 0.25f, -1.0f};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(s->steering.w[k], want[k]) << "weight " << k;
  // A -1 word marks the set absent and leaves the weights alone; so does none.
  const int64_t partly[5] = {0, 0, 0, -1, 0};
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22, partly), 2u);
  EXPECT_EQ(s->external_weights_absent, 1u);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(s->steering.w[k], want[k]) << "weight " << k;

  // Fold-down gains: clamped Q15, or the defaults of the mode.
  const int32_t downmix[4] = {40000, -5, 16384, 32767};
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22, nullptr, downmix), 2u);
  EXPECT_EQ(s->downmix_coefs[0], 23167.0f / 32768.0f);
  EXPECT_EQ(s->downmix_coefs[1], 0.0f);
  EXPECT_EQ(s->downmix_coefs[2], 0.5f);
  EXPECT_EQ(s->downmix_coefs[3], 30862.0f / 32768.0f);
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
  EXPECT_EQ(s->downmix_coefs[1], 0.5f);
  vek_cpdp_output_mode_set(s, 2, 0, nullptr);
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
  EXPECT_EQ(s->downmix_coefs[0], 0.3535f);
  EXPECT_EQ(s->downmix_coefs[1], 0.435f);
  EXPECT_EQ(s->downmix_coefs[2], 0.25f);
  EXPECT_EQ(s->downmix_coefs[3], 0.0f);

  // Custom DRC profile copied with its present word; orientation kept by pointer.
  const int32_t drc[17] = {-31, 1, -12, 6, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 3000, 10, 116};
  const int32_t orientation[9] = {0, 16384, 0, -16384, 0, 0, 0, 0, 16384};
  ASSERT_EQ(vek_cpdp_prepare(s, 1, pcm.desc(), 0x22, nullptr, nullptr, drc, orientation), 2u);
  EXPECT_EQ(s->leveler.custom_drc_present, 1u);
  EXPECT_EQ(std::memcmp(s->leveler.custom_drc.words, drc, sizeof drc), 0);
  EXPECT_EQ(s->orientation_matrix, orientation);
  // A profile whose thresholds are out of order, or with a negative count,
  // leaves the one taken before.
  for (const int word : {6, 8}) {
    int32_t broken[17];
    std::memcpy(broken, drc, sizeof broken);
    broken[word] = word == 6 ? 6 : -1;
    broken[16] = 1;
    ASSERT_EQ(vek_cpdp_prepare(s, 1, pcm.desc(), 0x22, nullptr, nullptr, broken, orientation), 2u);
    EXPECT_EQ(s->leveler.custom_drc_present, 1u);
    EXPECT_EQ(std::memcmp(s->leveler.custom_drc.words, drc, sizeof drc), 0);
  }
  ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
  EXPECT_EQ(s->leveler.custom_drc_present, 0u);
  EXPECT_EQ(s->leveler.custom_drc.words[16], 116);
  EXPECT_EQ(s->orientation_matrix, VEK_CPDP_PVT_A_IDENTITY_ORIENTATION);
}

// ---- input conversion ---------------------------------------------------------

// Sample type, two samples of each of two channels (repeated over every
// frame pair), and the floats the planar input must hold.
struct ConversionRow {
  const char* what;
  uint32_t type;
  void (*fill)(Pcm&, uint32_t frames);
  float want[2][2];  // [channel][frame]
};

template <class T>
void fill_with(Pcm& pcm, uint32_t frames, const T (&v)[2][2]) {
  for (uint32_t j = 0; j < frames; ++j)
    for (uint32_t c = 0; c < 2; ++c) pcm.set(c, j, v[c][j % 2]);
}

const ConversionRow kConversions[] = {
    {"float", 3,
     [](Pcm& p, uint32_t n) {
       fill_with<float>(p, n, {{1.5f, -0.0f}, {std::numeric_limits<float>::denorm_min(), 7.0f}});
     },
     {{1.5f, -0.0f}, {std::numeric_limits<float>::denorm_min(), 7.0f}}},
    {"float, second code", 7, [](Pcm& p, uint32_t n) { fill_with<float>(p, n, {{-2.0f, 0.125f}, {3.0f, -1e-30f}}); },
     {{-2.0f, 0.125f}, {3.0f, -1e-30f}}},
    {"16-bit", 4, [](Pcm& p, uint32_t n) { fill_with<int16_t>(p, n, {{-32768, 32767}, {1, -1}}); },
     {{-1.0f, 32767.0f / 32768.0f}, {1.0f / 32768.0f, -1.0f / 32768.0f}}},
    {"32-bit", 5,
     [](Pcm& p, uint32_t n) { fill_with<int32_t>(p, n, {{INT32_MIN, INT32_MAX}, {1 << 30, -1}}); },
     {{-1.0f, 1.0f}, {0.5f, -0x1p-31f}}},
    {"Q31 in 64 bits", 6,
     [](Pcm& p, uint32_t n) {
       // Only the low 32 bits count, whatever the high ones hold.
       fill_with<uint64_t>(p, n, {{0x0000000080000000ull, 0xDEADBEEF7FFFFFFFull},
                                  {0xFFFFFFFF40000000ull, 0xFFFFFFFFFFFFFFFFull}});
     },
     {{-1.0f, 1.0f}, {0.5f, -0x1p-31f}}},
    {"64-bit float", 8,
     [](Pcm& p, uint32_t n) { fill_with<double>(p, n, {{0.1, 1.0 + 0x1p-30}, {-1.0 - 0x1p-24, 1e300}}); },
     {{0.1f, 1.0f}, {-1.0f, std::numeric_limits<float>::infinity()}}},
};

// Two blocks of stereo input per type: the planar input of each block holds
// every sample converted, block 1 starting block_samples frames in.
TEST(Process, ConvertsEverySampleTypeAtItsEdges) {
  for (const ConversionRow& row : kConversions) {
    SCOPED_TRACE(row.what);
    Driver d(kStereo48);
    const uint32_t n = d.block_samples();
    Pcm pcm(row.type, 2, 2 * n);
    row.fill(pcm, 2 * n);
    FloatOutput out(2, 2 * n);
    g_entries.clear();
    ASSERT_EQ(d.prepare(2, pcm.desc(), 0x22), 2u);
    d.process(out.desc());
    ASSERT_EQ(g_entries.size(), 2u);
    for (const Entry& e : g_entries) {
      ASSERT_EQ(e.planar_channels, 2u);
      ASSERT_EQ(e.planar_samples, n);
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t j = 0; j < n; ++j) {
          const float want = row.want[c][j % 2];
          ASSERT_TRUE(std::memcmp(&e.planar[c][j], &want, 4) == 0)
              << "channel " << c << " frame " << j << ": " << e.planar[c][j] << " for " << want;
        }
    }
  }
}

// ---- the band domain at the pipeline entry --------------------------------------

// Hybrid slots by an independent evaluation: the filter bank in double
// precision, the band domain's half amplitude, bands 3 to M - 1 delayed by
// the ring's D slots, and bands 0 to 2 of the current slot through a hybrid
// split of their own (the library bank in legacy mode). [c][t][position].
using HybridSignal = std::vector<std::vector<std::vector<cd>>>;

struct OwnSplit {
  OwnSplit(const vek_cpdp_rate_config* rate, bool legacy) : rate_(rate), legacy_(legacy), memory_(4096) {
    if (legacy_)
      library_ = ZYL_hybrid_analysisCL_open(5, memory_.data() + 64, nullptr, memory_.data() + 2048);
    else
      split_ = VEK_CPDP_PVT_nyquist_filters_844_init(memory_.data(), 1, rate->split->taps);
  }
  void run(zyl_cplx* out, const zyl_cplx* in) {
    if (legacy_)
      ZYL_CLhybrid_analysisCL(library_, out, in);
    else
      VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split_, rate_->split, 0, out, in);
  }
  const vek_cpdp_rate_config* rate_;
  bool legacy_;
  std::vector<uint8_t> memory_;
  zyl_hybrid_analysis_handle* library_ = nullptr;
  nyquist_filters_844_state* split_ = nullptr;
};

HybridSignal reference_hybrid(const vek_cpdp_rate_config* rate, bool legacy, uint32_t delay, const Signal& x) {
  const uint32_t m = rate->samples_per_block / 4;
  const vek::test::RefTables tables(rate->prototype, rate->twiddles, m);
  HybridSignal h(x.size());
  for (size_t c = 0; c < x.size(); ++c) {
    vek::test::RefAnalysisBank bank(legacy ? vek::test::RefAnalysis::legacy : vek::test::RefAnalysis::current, tables);
    OwnSplit split(rate, legacy);
    std::vector<std::vector<cd>> halved;
    for (uint32_t t = 0; t < x[c].size() / m; ++t) {
      std::vector<cd> bands = bank.process(x[c].data() + static_cast<size_t>(t) * m);
      for (cd& v : bands) v *= 0.5;
      halved.push_back(bands);
      std::vector<cd> slot(m + 13);
      zyl_cplx low[3], split_out[16];
      for (int b = 0; b < 3; ++b) low[b] = {static_cast<float>(bands[b].real()), static_cast<float>(bands[b].imag())};
      split.run(split_out, low);
      for (int p = 0; p < 16; ++p) slot[p] = {split_out[p].re, split_out[p].im};
      if (t >= delay)
        for (uint32_t k = 3; k < m; ++k) slot[16 + k - 3] = halved[t - delay][k];
      h[c].push_back(slot);
    }
  }
  return h;
}

struct DomainCase {
  uint64_t rate;
  uint32_t flavour;
  bool legacy;
  uint32_t delay;  // slots
};
const DomainCase kDomainCases[] = {
    {48000, 0, true, 6}, {48000, 1, false, 3}, {96000, 1, false, 3}, {192000, 0, false, 3}};

std::string describe(const DomainCase& c) {
  return std::to_string(c.rate) + " Hz flavour " + std::to_string(c.flavour);
}

// PCM noise on two channels, in calls of two blocks: every hybrid value of
// every slot equals the reference, within float accuracy; the bands past the
// split are exactly zero until the ring has delayed them.
TEST(Process, HybridBufferIsHalfTheAnalysis) {
  for (const DomainCase& dc : kDomainCases) {
    SCOPED_TRACE(describe(dc));
    Driver d(make_info(dc.rate, dc.flavour, 1, 0, false, 12));
    const uint32_t m = d.bands(), calls = 3, blocks = 2;
    const Signal x = noise(2, calls * blocks * 4 * m, 40);
    const std::vector<Entry> entries = run(d, x, blocks);
    ASSERT_EQ(entries.size(), calls * blocks);
    const HybridSignal want = reference_hybrid(d->rate, dc.legacy, dc.delay, x);
    for (uint32_t c = 0; c < 2; ++c) {
      double error = 0.0, power = 0.0;
      for (uint32_t b = 0; b < entries.size(); ++b) {
        const Entry& e = entries[b];
        ASSERT_EQ(e.main.channels, 2u);
        ASSERT_EQ(e.main.slots, kSlots);
        ASSERT_EQ(e.main.bands, 77u);
        ASSERT_EQ(e.upper, m > 64);
        ASSERT_EQ(e.legacy, dc.legacy ? 1u : 0u);
        ASSERT_EQ(e.format, 0x22u);
        if (e.upper) {
          ASSERT_EQ(e.upper_bands, m - 64);
          ASSERT_EQ(e.upper_channels, 2u);
        }
        for (uint32_t s = 0; s < kSlots; ++s) {
          const uint32_t t = b * kSlots + s;
          for (uint32_t p = 0; p < m + 13; ++p) {
            const zyl_cplx got = e.value(c, s, p);
            if (p >= 16 && t < dc.delay) {
              ASSERT_TRUE(got.re == 0.0f && got.im == 0.0f) << "slot " << t << " position " << p;
            }
            error += std::norm(cd(got.re, got.im) - want[c][t][p]);
            power += std::norm(want[c][t][p]);
          }
        }
      }
      EXPECT_LT(std::sqrt(error / power), 1e-5) << "channel " << c;
    }
  }
}

// Band-domain input enters the ring at half amplitude: positions 16 on are
// exactly half the caller's bands of D slots before, positions 0 to 15 the
// split of half its bands 0 to 2. A call with fewer bands leaves no earlier
// bands above its count in the ring.
TEST(Process, BandDomainInputEntersAtHalfAmplitude) {
  for (const DomainCase& dc : {kDomainCases[0], kDomainCases[1]}) {
    SCOPED_TRACE(describe(dc));
    Driver d(make_info(dc.rate, dc.flavour, 1, 0, false, 12));
    const uint32_t band_counts[2] = {64, 40};
    std::vector<std::vector<zyl_cplx>> sent;  // per slot, channel 0 then 1, 64 bands each, zero above the count
    FloatOutput out(2, 2 * d.block_samples());
    g_entries.clear();
    for (uint32_t call = 0; call < 2; ++call) {
      BandInput in(2, 8, band_counts[call]);
      const std::vector<float> values = vek::test::random_floats(2 * 8 * 64 * 2, 60 + call);
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t s = 0; s < 8; ++s)
          for (uint32_t k = 0; k < 64; ++k) {
            const size_t i = ((static_cast<size_t>(c) * 8 + s) * 64 + k) * 2;
            in.table[c][s][k] = {values[i], values[i + 1]};
          }
      for (uint32_t s = 0; s < 8; ++s) {
        std::vector<zyl_cplx> slot(128, zyl_cplx{0.0f, 0.0f});
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t k = 0; k < band_counts[call]; ++k) slot[c * 64 + k] = in.table[c][s][k];
        sent.push_back(slot);
      }
      ASSERT_EQ(vek_cpdp_prepare_cqmf(d.get(), &in.buffer, 0x22, nullptr, nullptr, nullptr, nullptr), 2u);
      d.process(out.desc());
    }
    ASSERT_EQ(g_entries.size(), 4u);
    OwnSplit split[2] = {OwnSplit(d->rate, dc.legacy), OwnSplit(d->rate, dc.legacy)};
    for (uint32_t t = 0; t < 16; ++t) {
      const Entry& e = g_entries[t / 4];
      ASSERT_EQ(e.planar_channels, 0u);
      for (uint32_t c = 0; c < 2; ++c) {
        zyl_cplx low[3], want_low[16];
        for (int b = 0; b < 3; ++b) low[b] = {0.5f * sent[t][c * 64 + b].re, 0.5f * sent[t][c * 64 + b].im};
        split[c].run(want_low, low);
        for (uint32_t p = 0; p < 77; ++p) {
          zyl_cplx want{0.0f, 0.0f};
          if (p < 16)
            want = want_low[p];
          else if (t >= dc.delay)
            want = {0.5f * sent[t - dc.delay][c * 64 + p - 13].re, 0.5f * sent[t - dc.delay][c * 64 + p - 13].im};
          const zyl_cplx got = e.value(c, t % 4, p);
          ASSERT_TRUE(got.re == want.re && got.im == want.im)
              << "slot " << t << " channel " << c << " position " << p << ": " << got.re << " for " << want.re;
        }
      }
    }
  }
}

// ---- analysis-side resets at prepare --------------------------------------------

void expect_same_bands(const std::vector<Entry>& got, const std::vector<Entry>& want, uint32_t first_channel,
                       uint32_t channels, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t b = 0; b < got.size(); ++b)
    for (uint32_t c = first_channel; c < first_channel + channels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        ASSERT_TRUE(std::memcmp(got[b].bands[c][s].data(), want[b].bands[c - first_channel][s].data(),
                                got[b].bands[c][s].size() * sizeof(zyl_cplx)) == 0)
            << what << ": block " << b << " channel " << c << " slot " << s;
}

Signal channels_of(const Signal& x, uint32_t first, uint32_t count) {
  return Signal(x.begin() + first, x.begin() + first + count);
}

// 6 channels, then 2, then 6 again, with no change of the output pending: the
// return to 6 clears channels 2 to 5 and nothing else. With a change of the
// output count pending, the whole analysis side starts from silence.
TEST(Prepare, GrowingTheInputClearsTheNewChannelsOnly) {
  for (const bool output_change : {false, true}) {
    SCOPED_TRACE(output_change ? "output count about to change" : "same output count");
    const uint32_t blocks = 2;
    Driver probe(kStereo48);
    const uint32_t n = probe.block_samples() * blocks;
    const Signal a = noise(6, 2 * n, 80), b = noise(2, 2 * n, 90), c = noise(6, 2 * n, 100);

    Driver grown(kStereo48);
    run(grown, a, blocks);
    run(grown, b, blocks);
    if (output_change) vek_cpdp_output_mode_set(grown.get(), 3, 0, nullptr);
    const std::vector<Entry> after = run(grown, c, blocks);

    // Channels 0 and 1 as if the input had always been stereo.
    Driver stereo(kStereo48);
    run(stereo, channels_of(a, 0, 2), blocks);
    run(stereo, b, blocks);
    const std::vector<Entry> continued = run(stereo, channels_of(c, 0, 2), blocks);
    // Every channel as if only the last 6-channel part had ever been seen.
    Driver fresh(kStereo48);
    const std::vector<Entry> from_silence = run(fresh, c, blocks);

    if (output_change) {
      expect_same_bands(after, from_silence, 0, 6, "reopened");
    } else {
      expect_same_bands(after, continued, 0, 2, "kept channels");
      std::vector<Entry> new_channels = from_silence;
      for (Entry& e : new_channels) e.bands.erase(e.bands.begin(), e.bands.begin() + 2);
      expect_same_bands(after, new_channels, 2, 4, "new channels");
    }
  }
}

// PCM after band-domain input starts from a silent analysis side, also when a
// PCM prepare in between failed.
TEST(Prepare, PcmAfterBandDomainInputReopensTheAnalysis) {
  for (const bool failed_between : {false, true}) {
    SCOPED_TRACE(failed_between ? "a failed prepare in between" : "directly");
    Driver d(kStereo48);
    const uint32_t n = d.block_samples();
    const Signal x = noise(2, 2 * n, 110), y = noise(2, n, 120);
    run(d, x, 1);
    BandInput in(2, 4, 64);
    FloatOutput out(2, n);
    ASSERT_EQ(vek_cpdp_prepare_cqmf(d.get(), &in.buffer, 0x22, nullptr, nullptr, nullptr, nullptr), 2u);
    d.process(out.desc());
    if (failed_between) {
      Pcm pcm = vek::test::float_pcm(y);
      ASSERT_EQ(d.prepare(9, pcm.desc(), 0x22), 0u);
    }
    const std::vector<Entry> after = run(d, y, 1);
    Driver fresh(kStereo48);
    expect_same_bands(after, run(fresh, y, 1), 0, 2, "after band-domain input");
  }
}

// ---- process ------------------------------------------------------------------------

// Without a successful prepare, and for an output type it cannot write,
// process reaches no block, writes nothing and returns the initial weights.
TEST(Process, DoesNothingWithoutAUsablePrepareOrOutput) {
  const vek_cpdp_process_output initial = {0x7fffffff, 0x7fffffff, 0, 0, 0x7fffffff};
  auto expect_initial = [&](const vek_cpdp_process_output& r) {
    EXPECT_EQ(r.leveler_weight, initial.leveler_weight);
    EXPECT_EQ(r.ieq_weight, initial.ieq_weight);
    EXPECT_EQ(r.speech_confidence, initial.speech_confidence);
    EXPECT_EQ(r.music_confidence, initial.music_confidence);
    EXPECT_EQ(r.virtualizer_amount, initial.virtualizer_amount);
  };
  Driver d(kStereo48);
  const uint32_t n = d.block_samples();
  Pcm pcm = vek::test::float_pcm(noise(2, 2 * n, 130));
  FloatOutput out(2, 2 * n);
  g_entries.clear();

  expect_initial(d.process(out.desc()));  // no prepare yet
  ASSERT_EQ(d.prepare(9, pcm.desc(), 0x22), 0u);
  expect_initial(d.process(out.desc()));
  Pcm three(VEK_CPDP_SAMPLE_F32, 3, 2 * n);
  ASSERT_EQ(d.prepare(2, three.desc(), 0x33), 0u);
  expect_initial(d.process(out.desc()));
  EXPECT_TRUE(g_entries.empty());
  EXPECT_TRUE(out.untouched());

  ASSERT_EQ(d.prepare(2, pcm.desc(), 0x22), 2u);
  for (uint32_t type : {0u, 1u, 2u, 9u}) {
    vek_cpdp_pcm_buffer other = *out.desc();
    other.sample_type = type;
    expect_initial(d.process(&other));
  }
  vek_cpdp_pcm_buffer no_table = *out.desc();
  no_table.channel = nullptr;
  expect_initial(d.process(&no_table));
  expect_initial(d.process(nullptr));
  expect_initial(vek_cpdp_process(d.get(), out.desc(), nullptr));
  EXPECT_TRUE(g_entries.empty());
  EXPECT_TRUE(out.untouched());

  // A second process after one prepare runs again.
  d.process(out.desc());
  d.process(out.desc());
  EXPECT_EQ(g_entries.size(), 4u);
  EXPECT_FALSE(out.untouched());
  EXPECT_TRUE(out.intact());
}

// Every supported configuration, 12 input channels and 8 blocks, with scratch
// of exactly the queried size at an odd address: nothing is written past it,
// and every block reaches the pipeline with its own output position.
TEST(Process, StaysInsideTheQueriedScratchAndTheOutput) {
  for (const vek::test::RateFlavour& pair : vek::test::supported_pairs()) {
    for (uint32_t variant : {0u, 1u}) {
      const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, 2, true, 12);
      SCOPED_TRACE(vek::test::describe(info));
      Driver d(info);
      const uint32_t n = d.block_samples();
      Pcm pcm = vek::test::float_pcm(noise(12, 8 * n, 140, 0.1f));
      FloatOutput out(12, 8 * n);
      g_entries.clear();
      ASSERT_EQ(d.prepare(8, pcm.desc(), 0x417c), 2u);
      d.process(out.desc());
      EXPECT_TRUE(d.scratch_guard_intact());
      EXPECT_TRUE(out.intact());
      ASSERT_EQ(g_entries.size(), 8u);
      for (uint32_t b = 0; b < 8; ++b) {
        ASSERT_EQ(g_entries[b].output.channels, 12u);
        for (uint32_t c = 0; c < 12; ++c)
          EXPECT_EQ(static_cast<float*>(g_entries[b].output_channels[c]),
                    static_cast<float*>(out.desc()->channel[c]) + static_cast<size_t>(b) * n * 12)
              << "block " << b << " channel " << c;
      }
    }
  }
}

// Through the pipeline's flat path and the end chain without a final band
// gain: the output is the input at half amplitude times the flat gain and the
// limiters' boost, after the band-domain latency and the limiters' look-ahead
// of one slot, in calls of several blocks, in both end chains (the
// post-virtualizer chain's in variant 0).
TEST(Process, OutputIsTheInputAfterTheLatency) {
  struct Case {
    DomainCase domain;
    uint32_t latency;
  };
  const Case cases[] = {
      {kDomainCases[0], 961}, {kDomainCases[1], 448}, {kDomainCases[2], 896}, {kDomainCases[3], 1792}};
  const double kGain = 0.5 * vek::test::flat_path_gain() * 10.0234375;
  for (const Case& k : cases) {
    for (uint32_t variant : {0u, 1u}) {
      SCOPED_TRACE(describe(k.domain) + " variant " + std::to_string(variant));
      Driver d(make_info(k.domain.rate, k.domain.flavour, variant, 0, false, 2));
      const uint32_t m = d.bands(), n = d.block_samples(), blocks = 3;
      const uint32_t delay = k.latency + m;
      const uint32_t calls = (delay + 24 * m) / (blocks * n) + 3;
      const Signal x = noise(2, calls * blocks * n, 150, 0.1f);
      Signal y(2);
      for (uint32_t call = 0; call < calls; ++call) {
        Pcm pcm = vek::test::float_pcm(slice(x, call * blocks * n, blocks * n, 2));
        FloatOutput out(2, blocks * n);
        ASSERT_EQ(d.prepare(blocks, pcm.desc(), 0x22), 2u);
        d.process(out.desc());
        ASSERT_TRUE(out.intact());
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t j = 0; j < blocks * n; ++j) y[c].push_back(out.at(c, j));
      }
      const uint32_t settled = delay + 24 * m;
      for (uint32_t c = 0; c < 2; ++c) {
        double error = 0.0, power = 0.0;
        for (size_t o = settled; o < y[c].size(); ++o) {
          const double want = kGain * double{x[c][o - delay]};
          error += (double{y[c][o]} - want) * (double{y[c][o]} - want);
          power += want * want;
        }
        EXPECT_LT(10.0 * std::log10(error / power), -60.0) << "channel " << c;
      }
    }
  }
}

}  // namespace
