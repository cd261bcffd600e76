// The core's filter bank: every function gives, bit for bit, what its library
// twin gives with the tables the rate records carry; the records and the data
// bass's filter record carry the tables of their band count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vek/bass.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

using AnalysisFn = void (*)(mfb_rcp10km_ana_state*, const float*, const float*, void*, uint32_t, uint32_t, uint32_t,
                            zyl_cplx***, const float***);
using SynthesisFn = void (*)(mfb_rcp10km_syn_state*, const float*, const float*, void*, uint32_t, uint32_t,
                             uint32_t, float***, const zyl_cplx***);

// A post-twiddle table for the legacy_twiddle flavours, so that it can share
// the signature of the others.
std::vector<float> g_post_twiddles;
// Adapter that gives the legacy_twiddle flavour the AnalysisFn signature by taking the extra table
// from g_post_twiddles. The vector must hold its 2 * M values before the call. The library adapter
// below reads the same vector, so both sides of a comparison work with identical values.
void core_legacy_twiddle(mfb_rcp10km_ana_state* s, const float* P, const float* T, void* scratch, uint32_t c,
                         uint32_t n, uint32_t M, zyl_cplx*** out, const float*** in) {
  VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy_twiddle(s, P, T, g_post_twiddles.data(), scratch, c, n, M, out, in);
}
void library_legacy_twiddle(mfb_rcp10km_ana_state* s, const float* P, const float* T, void* scratch, uint32_t c,
                            uint32_t n, uint32_t M, zyl_cplx*** out, const float*** in) {
  ZYL_CLmfb_d10ad_analysisL_legacy_twiddle(s, P, T, g_post_twiddles.data(), scratch, c, n, M, out, in);
}

// One table pair to run the banks with. The pointers are borrowed from the rate records, so
// copying a Tables copies no coefficients.
struct Tables {
  const char* name;
  const float* prototype;
  const float* twiddles;
  uint32_t M;
};

// Every prototype and twiddle pair of the rate records, and the data bass's.
std::vector<Tables> record_tables() {
  std::vector<Tables> t;
  for (const vek_cpdp_rate_config& r : VEK_CPDP_PVT_RATE_CONFIGS) {
    bool seen = false;
    // Records are told apart by the address of their prototype, so sample rates that share a table
    // add one entry between them.
    for (const Tables& u : t) seen = seen || u.prototype == r.prototype;
    // A block is four slots of M samples, so 256 samples per block give 64 bands and 1024 give
    // 256.
    if (!seen) t.push_back({"record", r.prototype, r.twiddles, r.samples_per_block / 4});
  }
  // The first record is enough here: RecordsCarryTheTablesOfTheirBandCount checks that all records
  // point to the same data bass tables.
  const data_bass_filter_record* bass = VEK_CPDP_PVT_RATE_CONFIGS[0].data_bass;
  t.push_back({"data bass", bass->prototype, bass->twiddles, 8});
  return t;
}

// The generator is seeded by the caller, so a given count and seed repeat the same values and a
// mismatch can be reproduced.
std::vector<float> noise(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = d(gen);
  return v;
}

constexpr uint32_t kChannels = 2;
constexpr uint32_t kSlots = 12;  // past the nine-block history ring
// Over 12 slots the calls take 1, 4, 2, 1 and 4 slots, which ends exactly at kSlots. The largest
// entry must not exceed 4, the slot dimension of the pointer arrays in analyse and synthesise.
const uint32_t kCallSlots[] = {1, 4, 2};

// kSlots slots of kChannels channels, in calls of 1, 4 and 2 slots; the bands
// of channel c, slot s at (s * kChannels + c) * M.
std::vector<zyl_cplx> analyse(AnalysisFn fn, const Tables& t, const std::vector<float>& x) {
  const uint32_t M = t.M;
  // The five spare bytes let the block start at an odd offset while the full queried size still
  // follows it, so init has to do its own alignment. The scratch below is shifted by three bytes
  // for the same reason.
  std::vector<uint8_t> memory(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(kChannels, 0, M) + 5);
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(0, 0, M) + 3);
  mfb_rcp10km_ana_state* state = VEK_CPDP_PVT_mfb_rcp10km_ana_init(kChannels, 0, M, memory.data() + 5);
  std::vector<zyl_cplx> out(kSlots * kChannels * M);
  // The step reads the same call index as the body and only then advances it, so s moves by the n
  // just processed. Should the last call be cut short by the min, s passes kSlots and the loop
  // ends.
  for (uint32_t s = 0, call = 0; s < kSlots; s += kCallSlots[call++ % 3]) {
    const uint32_t n = std::min(kCallSlots[call % 3], kSlots - s);
    zyl_cplx* outs[4][kChannels];
    const float* ins[4][kChannels];
    zyl_cplx** out_table[4];
    const float** in_table[4];
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        // Slots lie one after another with their channels side by side: with M = 64, slot 6 of
        // channel 1 starts at (6 * 2 + 1) * 64 = 832.
        outs[i][c] = out.data() + ((s + i) * kChannels + c) * M;
        ins[i][c] = x.data() + ((s + i) * kChannels + c) * M;
      }
      out_table[i] = outs[i];
      in_table[i] = ins[i];
    }
    // The state carries the history from call to call, so splitting the slots unevenly also tests
    // that nothing is lost at a call boundary.
    fn(state, t.prototype, t.twiddles, scratch.data() + 3, kChannels, n, M, out_table, in_table);
  }
  // The counter advances by slots, not calls: 12 after the five calls. The library functions run
  // on this same state, set up by the core's init, so the check covers them too.
  EXPECT_EQ(state->slot_counter, kSlots);
  return out;
}

// Mirror of analyse: bands go in and samples come out, with the same call pattern and buffer
// layout. The state is new on each run, so core and library both start from the same history.
std::vector<float> synthesise(SynthesisFn fn, const Tables& t, const std::vector<zyl_cplx>& X) {
  const uint32_t M = t.M;
  std::vector<uint8_t> memory(VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(kChannels, 0, M) + 9);
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_mfb_rcp10km_syn_query_scratch(0, 0, M) + 1);
  mfb_rcp10km_syn_state* state = VEK_CPDP_PVT_mfb_rcp10km_syn_init(kChannels, 0, M, memory.data() + 9);
  std::vector<float> out(kSlots * kChannels * M);
  for (uint32_t s = 0, call = 0; s < kSlots; s += kCallSlots[call++ % 3]) {
    const uint32_t n = std::min(kCallSlots[call % 3], kSlots - s);
    float* outs[4][kChannels];
    const zyl_cplx* ins[4][kChannels];
    float** out_table[4];
    const zyl_cplx** in_table[4];
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        outs[i][c] = out.data() + ((s + i) * kChannels + c) * M;
        ins[i][c] = X.data() + ((s + i) * kChannels + c) * M;
      }
      out_table[i] = outs[i];
      in_table[i] = ins[i];
    }
    fn(state, t.prototype, t.twiddles, scratch.data() + 1, kChannels, n, M, out_table, in_table);
  }
  return out;
}

TEST(CoreFilterBank, EveryFlavourGivesTheLibraryBanksResultAtTheRecordTables) {
  // Each row pairs a core function with its library twin; the name only labels a failure.
  const struct { const char* name; AnalysisFn core, library; } analyses[] = {
      {"current", VEK_CPDP_PVT_mfb_rcp10km_ana_process, ZYL_CLmfb_d10ad_analysisL},
      {"legacy", VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy, ZYL_CLmfb_d10ad_analysisL_legacy},
      {"legacy_twiddle", core_legacy_twiddle, library_legacy_twiddle},
  };
  const struct { const char* name; SynthesisFn core, library; } syntheses[] = {
      {"even_0", VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_0, ZYL_Lmfb_d10ad_synthesisCL_even_0},
      {"even_1", VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_1, ZYL_Lmfb_d10ad_synthesisCL_even_1},
      {"even_2", VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_2, ZYL_Lmfb_d10ad_synthesisCL_even_2},
      {"even_3", VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_3, ZYL_Lmfb_d10ad_synthesisCL_even_3},
      {"symmetric", VEK_CPDP_PVT_mfb_rcp10km_syn_process_symmetric, ZYL_Lmfb_d10ad_synthesisCL_symmetric},
      {"legacy", VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy, ZYL_Lmfb_d10ad_synthesisCL_legacy},
      {"legacy_extra_latency", VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy_extra_latency,
       ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency},
  };
  const std::vector<Tables> tables = record_tables();
  // Guards the table collection itself: a missing or extra table would otherwise change the
  // coverage without failing a comparison.
  ASSERT_EQ(tables.size(), 5u);  // legacy 64, low-delay 64, 128, 256 and the 8-band bank
  for (const Tables& t : tables) {
    const uint32_t M = t.M;
    // Must be set before the analyses run, because the legacy_twiddle adapters read it, and again
    // for each table since its length follows M.
    g_post_twiddles = noise(2 * M, 3);
    const std::vector<float> x = noise(kSlots * kChannels * M, M);
    std::vector<zyl_cplx> X;
    for (const auto& a : analyses) {
      SCOPED_TRACE(std::string(t.name) + " M=" + std::to_string(M) + " analysis " + a.name);
      const std::vector<zyl_cplx> want = analyse(a.library, t, x);
      const std::vector<zyl_cplx> got = analyse(a.core, t, x);
      // Comparing bytes is stricter than comparing floats: +0 and -0 differ here, although ==
      // calls them equal.
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(zyl_cplx)), 0);
      // The synthesis input is the library result of the first flavour, so an error in the core's
      // analysis cannot spill over into the synthesis comparisons.
      if (X.empty()) X = want;
    }
    for (const auto& s : syntheses) {
      SCOPED_TRACE(std::string(t.name) + " M=" + std::to_string(M) + " synthesis " + s.name);
      const std::vector<float> want = synthesise(s.library, t, X);
      const std::vector<float> got = synthesise(s.core, t, X);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
    }
  }
}

TEST(CoreFilterBank, QueriesAndResetAreTheLibraryBanks) {
  for (uint32_t M : {8u, 64u, 128u, 256u}) {
    for (uint32_t channels : {0u, 1u, 12u}) {
      // The second argument, 5 here and 0 in the helpers, does not enter the size. With M = 64 and
      // 12 channels the result is (2304 + 39) * 12 + 86 = 28202 bytes; with no channels 86 remain.
      // The 36 * M part equals the 9 * M floats of one channel's history.
      EXPECT_EQ(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(channels, 5, M), (36ull * M + 39) * channels + 86);
      // Per channel 4 bytes more: the sample the extra-latency synthesis carries.
      EXPECT_EQ(VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(channels, 5, M), (36ull * M + 43) * channels + 78);
    }
    // Scratch depends on the band count alone: 1055 bytes for M = 64, whatever the first two
    // arguments are.
    EXPECT_EQ(VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(1, 2, M), 16ull * M + 31);
    EXPECT_EQ(VEK_CPDP_PVT_mfb_rcp10km_syn_query_scratch(1, 2, M), 16ull * M + 31);
  }
  const uint32_t M = 64;
  std::vector<uint8_t> memory(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(2, 0, M));
  mfb_rcp10km_ana_state* s = VEK_CPDP_PVT_mfb_rcp10km_ana_init(2, 0, M, memory.data());
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < 9 * M; ++i) s->channel_history[c][i] = 1.0f;
  // A nonzero count shows whether the channel reset touches it. The counter belongs to all
  // channels, so resetting channel 1 must leave it at 7.
  s->slot_counter = 7;
  VEK_CPDP_PVT_mfb_rcp10km_ana_reset_channel(s, M, 1);
  for (uint32_t i = 0; i < 9 * M; ++i) {
    ASSERT_EQ(s->channel_history[0][i], 1.0f);
    ASSERT_EQ(s->channel_history[1][i], 0.0f);
  }
  EXPECT_EQ(s->slot_counter, 7u);
  VEK_CPDP_PVT_mfb_rcp10km_ana_close(s);
}

// The records carry the legacy tables in legacy mode and the low-delay tables
// of their band count otherwise; every record shares the data bass's 8-band
// pair, whose prototype is the documented one and whose twiddles are
// e^(-i pi n / 16) in the grouped layout.
TEST(CoreFilterBank, RecordsCarryTheTablesOfTheirBandCount) {
  for (const vek_cpdp_rate_config& r : VEK_CPDP_PVT_RATE_CONFIGS) {
    const uint32_t M = r.samples_per_block / 4;
    // Legacy mode is recognised by the address of the split's filter set. It has to be tested
    // before M below, because 64 bands occur with both the legacy and the low-delay tables.
    const bool legacy = r.split == &VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD;
    const float* prototype = legacy ? VEK_CPDP_PVT_MFB_RCP10KM_P64QRV301_LEGACY
                             : M == 64 ? VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC
                             : M == 128 ? VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_128M
                                        : VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_256M;
    const float* twiddles = legacy ? VEK_CPDP_PVT_MFB_TWID64O
                            : M == 64 ? VEK_CPDP_PVT_MFB_TWID64E
                            : M == 128 ? VEK_CPDP_PVT_MFB_TWID128E
                                       : VEK_CPDP_PVT_MFB_TWID256E;
    // These compare addresses, not contents: a record pointing to an equal copy of a table would
    // fail.
    EXPECT_EQ(r.prototype, prototype) << r.sample_rate;
    EXPECT_EQ(r.twiddles, twiddles) << r.sample_rate;
    EXPECT_EQ(r.data_bass->prototype, VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_8);
    EXPECT_EQ(r.data_bass->twiddles, VEK_CPDP_PVT_MFB_TWID8O);
    EXPECT_EQ(r.data_bass->interpolation, VEK_CPDP_PVT_PROTO_COEF);
  }
  const struct { int index; float value; } listed[] = {
      {0, 9.3863011e-05f}, {7, -0.00196069386f}, {23, -0.150186285f}, {30, 0.939406812f},
      {44, -0.00200228882f}, {64, 0.517750978f}, {68, 0.890907168f}, {79, -0.00382518093f}};
  for (const auto& l : listed) EXPECT_EQ(VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_8[l.index], l.value) << l.index;
  for (uint32_t n = 0; n < 8; ++n) {
    const double a = -3.14159265358979323846 * n / 16.0;
    // Four cosines are followed by their four sines, then the next group starts: for n = 5 the
    // cosine is at 8 + 1 = 9 and the sine at 8 + 4 + 1 = 13.
    EXPECT_NEAR(VEK_CPDP_PVT_MFB_TWID8O[8 * (n / 4) + n % 4], std::cos(a), 1e-7) << n;
    EXPECT_NEAR(VEK_CPDP_PVT_MFB_TWID8O[8 * (n / 4) + 4 + n % 4], std::sin(a), 1e-7) << n;
  }
}

}  // namespace
