// The d10ad filter bank: every flavour against a direct double-precision
// evaluation of its formulas, the reconstruction and delay of every documented
// pairing with the generated tables, the band layout, the state rules and the
// memory contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mfb_reference.h"
#include "test_buffers.h"
#include "vek/mfb_d10ad_gain.h"
#include "vek/zyl_mfb_d10ad.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedBytes;
using vek::test::RefAnalysis;
using vek::test::RefAnalysisBank;
using vek::test::RefSynthesis;
using vek::test::RefSynthesisBank;
using vek::test::RefTables;

using AnalysisFn = std::function<void(mfb_rcp10km_ana_state*, const float*, const float*, void*, uint32_t, uint32_t,
                                      uint32_t, zyl_cplx***, const float***)>;
using SynthesisFn = void (*)(mfb_rcp10km_syn_state*, const float*, const float*, void*, uint32_t, uint32_t, uint32_t,
                             float***, const zyl_cplx***);

const double kPi = 3.14159265358979323846;

// Signals are stored per channel as consecutive slots of M values.
using Signal = std::vector<std::vector<float>>;
using Bands = std::vector<std::vector<zyl_cplx>>;

// The slots of each call cycle through this pattern, so that multi-slot calls are exercised.
const uint32_t kCallPattern[] = {1, 3, 2};

// Runs `call`(slot count, output table, input table) over the slots of x in
// calls of kCallPattern's sizes and collects the output slots per channel.
template <class Out, class In, class Call>
std::vector<std::vector<Out>> run_in_calls(uint32_t channels, uint32_t M, const std::vector<std::vector<In>>& x,
                                           Call call) {
  // The slot count comes from channel 0 alone, so the other channels must be at least as long. A
  // trailing part of a slot is dropped.
  const uint32_t slots = static_cast<uint32_t>(x[0].size() / M);
  std::vector<std::vector<Out>> out(channels, std::vector<Out>(static_cast<std::size_t>(slots) * M));
  for (uint32_t s = 0, n_call = 0; s < slots; ++n_call) {
    // The last call is clipped to what is left: 11 slots run as calls of 1, 3, 2, 1, 3 and 1.
    const uint32_t n = std::min(kCallPattern[n_call % 3], slots - s);
    // The banks take tables indexed by slot, then channel, each entry pointing at M values. outs
    // and ins own the pointer rows and must live until the call returns.
    std::vector<std::vector<Out*>> outs(n);
    std::vector<std::vector<const In*>> ins(n);
    std::vector<Out**> out_table(n);
    std::vector<const In**> in_table(n);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        outs[i].push_back(out[c].data() + static_cast<std::size_t>(s + i) * M);
        ins[i].push_back(x[c].data() + static_cast<std::size_t>(s + i) * M);
      }
      // Taken once the row is complete, because a push_back may move the row and leave an earlier
      // pointer dangling.
      out_table[i] = outs[i].data();
      in_table[i] = ins[i].data();
    }
    call(n, out_table.data(), in_table.data());
    s += n;
  }
  return out;
}

// An analysis bank with its own guarded memory and scratch. The offset shifts both buffers, by
// different amounts: offset 13 puts the scratch at 13 * 7 % 32 = 27. The scratch query gets 0
// channels because its size depends on M alone.
struct Analyser {
  Analyser(uint32_t channels_, uint32_t M_, std::size_t offset = 0)
      : channels(channels_), M(M_),
        memory(ZYL_mfb_d10ad_analysisL_query_mem(channels_, 0, M_), offset),
        scratch(ZYL_mfb_d10ad_analysisL_query_scratch(0, 0, M_), (offset * 7) % 32),
        state(ZYL_CLmfb_d10ad_analysisL_init(channels_, 0, M_, memory.data())) {}

  // The state is kept between runs, so a second run continues the signal where the first stopped.
  // The reset test relies on this to act in the middle of a signal.
  Bands run(const AnalysisFn& fn, const float* P, const float* T, const Signal& x) {
    return run_in_calls<zyl_cplx>(channels, M, x, [&](uint32_t n, zyl_cplx*** out, const float*** in) {
      fn(state, P, T, scratch.data(), channels, n, M, out, in);
    });
  }

  // Members are initialised in this order, not in that of the initialiser list. The queries need
  // no member, but state is built in memory, so memory must be declared before it.
  uint32_t channels, M;
  GuardedBytes memory, scratch;
  mfb_rcp10km_ana_state* state;
};

// The synthesis counterpart of Analyser, with the same lifetime and declaration order rules. Its
// scratch offset uses the factor 5, so offset 31 becomes 155 % 32 = 27.
struct Synthesiser {
  Synthesiser(uint32_t channels_, uint32_t M_, std::size_t offset = 0)
      : channels(channels_), M(M_),
        memory(ZYL_mfb_d10ad_synthesisCL_query_mem(channels_, 0, M_), offset),
        scratch(ZYL_mfb_d10ad_synthesisCL_query_scratch(0, 0, M_), (offset * 5) % 32),
        state(ZYL_Lmfb_d10ad_synthesisCL_init(channels_, 0, M_, memory.data())) {}

  // A plain function pointer is enough here, since all synthesis flavours share one signature. The
  // analysis side needs std::function for the flavours that bind an additional argument.
  Signal run(SynthesisFn fn, const float* P, const float* T, const Bands& X) {
    return run_in_calls<float>(channels, M, X, [&](uint32_t n, float*** out, const zyl_cplx*** in) {
      fn(state, P, T, scratch.data(), channels, n, M, out, in);
    });
  }

  uint32_t channels, M;
  GuardedBytes memory, scratch;
  mfb_rcp10km_syn_state* state;
};

// The generator is seeded on each call, so equal seeds give equal values and a failing case can be
// repeated exactly.
std::vector<float> uniform(std::size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Each channel gets its own seed, so the channels carry different signals and a bank that mixed
// them up would miss its reference.
Signal random_signal(uint32_t channels, std::size_t samples, uint32_t seed) {
  Signal x;
  for (uint32_t c = 0; c < channels; ++c) x.push_back(uniform(samples, seed + c));
  return x;
}

Bands random_bands(uint32_t channels, std::size_t values, uint32_t seed) {
  Bands X;
  for (uint32_t c = 0; c < channels; ++c) {
    // Two random floats make one band value: entry i takes v[2i] as its real and v[2i + 1] as its
    // imaginary part.
    const auto v = uniform(2 * values, seed + c);
    std::vector<zyl_cplx> b(values);
    for (std::size_t i = 0; i < values; ++i) b[i] = {v[2 * i], v[2 * i + 1]};
    X.push_back(b);
  }
  return X;
}

// rms(got - want) / rms(want)
template <class Got, class Want>
double relative_rms(const std::vector<Got>& got, const std::vector<Want>& want) {
  // Runs over the length of want, so got must be at least as long. A want of pure zeros makes the
  // quotient infinite or NaN, and either fails the callers' less-than check instead of passing
  // unnoticed.
  double e = 0.0, s = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const cdouble g(got[i].re, got[i].im);
    e += std::norm(g - cdouble(want[i]));
    s += std::norm(cdouble(want[i]));
  }
  return std::sqrt(e / s);
}
// Overload for real signals, which have no re and im members. Being an exact non-template match,
// it is chosen over the template for float against double.
double relative_rms(const std::vector<float>& got, const std::vector<double>& want) {
  double e = 0.0, s = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double d = double{got[i]} - want[i];
    e += d * d;
    s += want[i] * want[i];
  }
  return std::sqrt(e / s);
}

// Size 8 runs on the radix-4 transform pair while 64 uses the radix-8 one, so the list covers more
// than one transform path.
const uint32_t kSizes[] = {8, 64, 128, 256};
constexpr uint32_t kSlots = 11;  // more than the nine-block ring
// Two channels where it is cheap; the large sizes use one.
uint32_t channels_for(uint32_t M) { return M <= 64 ? 2 : 1; }
// Relative error allowed between the float banks and the double reference. It is about 84 times
// the float epsilon of 1.19e-7, which leaves room for rounding to add up over the window and the
// transform.
constexpr double kFloatTolerance = 1e-5;

// ------------------------------------------------------ against the formulas

struct AnalysisFlavour {
  const char* name;
  RefAnalysis ref;
};
const AnalysisFlavour kAnalysisFlavours[] = {
    {"current", RefAnalysis::current}, {"legacy", RefAnalysis::legacy}, {"legacy_twiddle", RefAnalysis::legacy_twiddle}};

// Gives the three flavours one signature so that the tests can loop over them. The first two
// ignore post_twiddles. For legacy_twiddle the switch falls out to the lambda, which keeps the
// pointer and not a copy, so the factors must outlive the returned function.
AnalysisFn analysis_fn(RefAnalysis flavour, const float* post_twiddles) {
  switch (flavour) {
    case RefAnalysis::current:
      return ZYL_CLmfb_d10ad_analysisL;
    case RefAnalysis::legacy:
      return ZYL_CLmfb_d10ad_analysisL_legacy;
    case RefAnalysis::legacy_twiddle:
      break;
  }
  return [post_twiddles](mfb_rcp10km_ana_state* s, const float* P, const float* T, void* scratch, uint32_t c,
                         uint32_t n, uint32_t M, zyl_cplx*** out, const float*** in) {
    ZYL_CLmfb_d10ad_analysisL_legacy_twiddle(s, P, T, post_twiddles, scratch, c, n, M, out, in);
  };
}

// Random tables are used on purpose: the formulas must hold for any coefficients, and a wrong
// index that a symmetric prototype could hide shows up here. The prototype has 10 M values, and
// the twiddles and post-twiddles 2 M floats each.
TEST(MfbD10ad, AnalysisFlavoursMatchTheirFormulas) {
  for (const uint32_t M : kSizes) {
    for (const auto& f : kAnalysisFlavours) {
      SCOPED_TRACE(std::string(f.name) + " M=" + std::to_string(M));
      const auto P = uniform(10 * M, 1 + M), T = uniform(2 * M, 2 + M), Q = uniform(2 * M, 3 + M);
      const uint32_t channels = channels_for(M);
      const Signal x = random_signal(channels, kSlots * M, 4 + M);
      Analyser bank(channels, M);
      const Bands got = bank.run(analysis_fn(f.ref, Q.data()), P.data(), T.data(), x);
      const RefTables tables(P.data(), T.data(), M);
      for (uint32_t c = 0; c < channels; ++c) {
        // The bank processes its channels together, while each channel has a fresh reference of
        // its own. State leaking from one channel to another would therefore appear as an error.
        RefAnalysisBank ref(f.ref, tables, Q.data());
        std::vector<cdouble> want;
        for (uint32_t s = 0; s < kSlots; ++s) {
          const auto X = ref.process(x[c].data() + s * M);
          want.insert(want.end(), X.begin(), X.end());
        }
        EXPECT_LT(relative_rms(got[c], want), kFloatTolerance) << "channel " << c;
      }
      // The counter counts slots, not slots times channels: it ends at 11 for two channels as well
      // as for one.
      EXPECT_EQ(bank.state->slot_counter, kSlots);
    }
  }
}

TEST(MfbD10ad, LegacyTwiddleWithFactorsMinusOneIsTheLegacyAnalysis) {
  const uint32_t M = 64;
  std::vector<float> Q(2 * M);
  // Factors are stored as real and imaginary pairs, so each step of two writes one factor of -1 +
  // 0i.
  for (uint32_t i = 0; i < 2 * M; i += 2) Q[i] = -1.0f, Q[i + 1] = 0.0f;
  const Signal x = random_signal(1, kSlots * M, 9);
  Analyser a(1, M), b(1, M);
  const Bands legacy = a.run(ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, x);
  const Bands twiddled = b.run(analysis_fn(RefAnalysis::legacy_twiddle, Q.data()), ZYL_MFB_D10AD_P64QRV301_LEGACY,
                               ZYL_MFB_TWID64O, x);
  // A comparison of bytes is stricter than one of values, since it also tells +0 from -0.
  EXPECT_EQ(std::memcmp(legacy[0].data(), twiddled[0].data(), legacy[0].size() * sizeof(zyl_cplx)), 0);
}

// The core's analyses with a gain of 0.5 are the exported ones halved, bit
// for bit, over several slots (the history the gain must not reach).
TEST(MfbD10ad, AnalysisWithAGainOfOneHalfIsTheAnalysisHalved) {
  // The plain entry is a std::function for Analyser::run, while with_gain stays a raw pointer
  // because its trailing gain argument does not fit that signature.
  struct Case {
    const char* name;
    AnalysisFn plain;
    void (*with_gain)(mfb_rcp10km_ana_state*, const float*, const float*, void*, uint32_t, uint32_t, uint32_t,
                      zyl_cplx***, const float***, float);
  };
  const Case cases[] = {{"current", ZYL_CLmfb_d10ad_analysisL, vek::dsp::d10ad_analysis_with_gain},
                        {"legacy", ZYL_CLmfb_d10ad_analysisL_legacy, vek::dsp::d10ad_analysis_legacy_with_gain}};
  for (const uint32_t M : kSizes) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " M=" + std::to_string(M));
      const uint32_t channels = channels_for(M);
      const Signal x = random_signal(channels, kSlots * M, 21 + M);
      const auto P = uniform(10 * M, 22 + M), T = uniform(2 * M, 23 + M);
      Analyser a(channels, M), b(channels, M);
      const Bands plain = a.run(k.plain, P.data(), T.data(), x);
      // The lambda binds the gain of 0.5 and passes everything else on. Bank b has its own state,
      // so both runs start from the same cleared history.
      const Bands halved = b.run(
          [&](mfb_rcp10km_ana_state* st, const float* p, const float* t, void* scratch, uint32_t c, uint32_t n,
              uint32_t m, zyl_cplx*** out, const float*** in) { k.with_gain(st, p, t, scratch, c, n, m, out, in, 0.5f); },
          P.data(), T.data(), x);
      for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < plain[c].size(); ++i) {
          // Exact equality is fair because halving a float changes just its exponent, barring
          // values near the bottom of the range. If the gain also reached the stored input, later
          // slots would be scaled twice and fail here.
          ASSERT_EQ(halved[c][i].re, 0.5f * plain[c][i].re) << "channel " << c << " value " << i;
          ASSERT_EQ(halved[c][i].im, 0.5f * plain[c][i].im) << "channel " << c << " value " << i;
        }
    }
  }
}

struct SynthesisFlavour {
  const char* name;
  SynthesisFn fn;
  RefSynthesis ref;
  uint32_t delay;  // samples after the reference output
};
// The two legacy entries share one reference and differ in the delay alone, so the extra-latency
// output is checked as the same signal moved by one sample.
const SynthesisFlavour kSynthesisFlavours[] = {
    {"even_0", ZYL_Lmfb_d10ad_synthesisCL_even_0, RefSynthesis::even_0, 0},
    {"even_1", ZYL_Lmfb_d10ad_synthesisCL_even_1, RefSynthesis::even_1, 0},
    {"even_2", ZYL_Lmfb_d10ad_synthesisCL_even_2, RefSynthesis::even_2, 0},
    {"even_3", ZYL_Lmfb_d10ad_synthesisCL_even_3, RefSynthesis::even_3, 0},
    {"symmetric", ZYL_Lmfb_d10ad_synthesisCL_symmetric, RefSynthesis::symmetric, 0},
    {"legacy", ZYL_Lmfb_d10ad_synthesisCL_legacy, RefSynthesis::legacy, 0},
    // the legacy synthesis emitted one sample later
    {"legacy_extra_latency", ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency, RefSynthesis::legacy, 1},
};

TEST(MfbD10ad, SynthesisFlavoursMatchTheirFormulas) {
  for (const uint32_t M : kSizes) {
    for (const auto& f : kSynthesisFlavours) {
      SCOPED_TRACE(std::string(f.name) + " M=" + std::to_string(M));
      const auto P = uniform(10 * M, 5 + M), T = uniform(2 * M, 6 + M);
      const uint32_t channels = channels_for(M);
      const Bands X = random_bands(channels, kSlots * M, 7 + M);
      Synthesiser bank(channels, M);
      const Signal got = bank.run(f.fn, P.data(), T.data(), X);
      const RefTables tables(P.data(), T.data(), M);
      for (uint32_t c = 0; c < channels; ++c) {
        RefSynthesisBank ref(f.ref, tables);
        // Starts with the flavour's delay as zeros; the resize below cuts the same number from the
        // end. With M = 64 and a delay of 1, want grows to 705 values and is trimmed to the 704
        // that the bank produced.
        std::vector<double> want(f.delay, 0.0);
        for (uint32_t s = 0; s < kSlots; ++s) {
          std::vector<cdouble> slot(M);
          for (uint32_t k = 0; k < M; ++k) slot[k] = cdouble(X[c][s * M + k].re, X[c][s * M + k].im);
          const auto y = ref.process(slot);
          want.insert(want.end(), y.begin(), y.end());
        }
        want.resize(got[c].size());
        EXPECT_LT(relative_rms(got[c], want), kFloatTolerance) << "channel " << c;
      }
    }
  }
}

// ------------------------------------------ reconstruction with the tables

struct Pairing {
  const char* name;
  AnalysisFn analysis;
  SynthesisFn synthesis;
  const float* prototype;
  const float* twiddles;
  uint32_t M;
  // Samples from the analysis input to the synthesis output, over the whole round trip.
  uint32_t delay;
};
// The delays are whole blocks: 576 is 9 * 64, while the even_0 rows have 4 blocks at each size,
// 256, 512 and 1024. The extra-latency row adds its single sample, giving 577.
const Pairing kPairings[] = {
    {"legacy/legacy_extra_latency", ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency,
     ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, 64, 577},
    {"legacy/legacy", ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_Lmfb_d10ad_synthesisCL_legacy,
     ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, 64, 576},
    {"current/even_0 64", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_even_0, ZYL_MFB_D10AD_P4_319SC,
     ZYL_MFB_TWID64E, 64, 256},
    {"current/even_0 128", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_even_0,
     ZYL_MFB_D10AD_P4_319SC_128M, ZYL_MFB_TWID128E, 128, 512},
    {"current/even_0 256", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_even_0,
     ZYL_MFB_D10AD_P4_319SC_256M, ZYL_MFB_TWID256E, 256, 1024},
    {"current/symmetric QRV301 O", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_symmetric,
     ZYL_MFB_D10AD_P64QRV301, ZYL_MFB_TWID64O, 64, 576},
    {"current/symmetric QRV301 E", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_symmetric,
     ZYL_MFB_D10AD_P64QRV301, ZYL_MFB_TWID64E, 64, 576},
    {"current/symmetric LEGACY O", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_symmetric,
     ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, 64, 576},
    {"current/symmetric LEGACY E", ZYL_CLmfb_d10ad_analysisL, ZYL_Lmfb_d10ad_synthesisCL_symmetric,
     ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64E, 64, 576},
};

// A limit on energy ratios: -60 dB means an error energy below one millionth of the reference.
const double kReconstructionLimitDb = -60.0;

// Both banks are new, so each round trip starts from silence. The analysis runs to its end before
// the synthesis begins, and both get the same prototype and twiddles, as the pairings require.
Signal round_trip(const Pairing& p, const Signal& x) {
  Analyser a(1, p.M);
  Synthesiser s(1, p.M);
  return s.run(p.synthesis, p.prototype, p.twiddles, a.run(p.analysis, p.prototype, p.twiddles, x));
}

// Takes a ratio of energies, hence the factor 10; amplitude ratios need 20. A ratio of 0 gives
// minus infinity, which passes the limits.
double db(double ratio) { return 10.0 * std::log10(ratio); }

TEST(MfbD10ad, PairingsReconstructAnImpulseAtEveryPositionAfterTheirDelay) {
  for (const auto& p : kPairings) {
    SCOPED_TRACE(p.name);
    const uint32_t M = p.M;
    // The bank's modulation confines the response to an impulse at position j
    // to lags congruent to the delay modulo 2M, so one block of impulses at all
    // M positions measures every position in one run: position j owns the
    // outputs at j + delay modulo 2M, and the other residues belong to none.
    Signal x(1, std::vector<float>(22 * M, 0.0f));
    for (uint32_t j = 0; j < M; ++j) x[0][j] = 1.0f;
    const Signal y = round_trip(p, x);
    std::vector<double> owned(M, 0.0), unowned(M, 0.0);
    for (uint32_t o = 0; o < y[0].size(); ++o) {
      const double want = (o >= p.delay && o < p.delay + M) ? 1.0 : 0.0;
      const double e = double{y[0][o]} - want;
      // Distance from the delay modulo 2M. Adding 2M first keeps the unsigned difference from
      // going below zero. With M = 64 and delay 577, 577 % 128 is 65: output 577 gives 640 % 128 =
      // 0, owned by position 0, and output 641 gives 64, the first unowned residue.
      const uint32_t r = (o + 2 * M - p.delay % (2 * M)) % (2 * M);
      (r < M ? owned[r] : unowned[r - M]) += e * e;
    }
    for (uint32_t j = 0; j < M; ++j) {
      // The impulses have unit energy, so the summed error needs no division to be a ratio.
      EXPECT_LT(db(owned[j]), kReconstructionLimitDb) << "position " << j;
      EXPECT_LT(db(unowned[j]), kReconstructionLimitDb) << "residue " << j + M;
    }
  }
}

TEST(MfbD10ad, PairingsReconstructNoiseAtEveryPositionAfterTheirDelay) {
  for (const auto& p : kPairings) {
    SCOPED_TRACE(p.name);
    const uint32_t M = p.M, slots = 32;
    const Signal x = random_signal(1, slots * M, 11);
    const Signal y = round_trip(p, x);
    // From 20 blocks on, every output depends on input samples only.
    std::vector<double> err(M, 0.0), sig(M, 0.0);
    for (uint32_t o = 20 * M; o < slots * M; ++o) {
      // The index cannot go below zero: o starts at 20 M, and the longest delay is 577 samples at
      // M = 64, where o starts at 1280.
      const double want = double{x[0][o - p.delay]};
      const double e = double{y[0][o]} - want;
      // Errors are kept apart by position in the block, 12 samples for each, because a fault at a
      // single position would be diluted in an overall average.
      err[o % M] += e * e;
      sig[o % M] += want * want;
    }
    for (uint32_t n = 0; n < M; ++n) EXPECT_LT(db(err[n] / sig[n]), kReconstructionLimitDb) << "position " << n;
  }
}

// ----------------------------------------------------------- band layout

struct ToneCase {
  const char* name;
  AnalysisFn analysis;
  const float* prototype;
  const float* twiddles;
  uint32_t M;
};

// The count is in floats, so 128 gives the 64 complex factors of a 64-band bank.
std::vector<float> minus_ones(uint32_t count) {
  std::vector<float> q(count, 0.0f);
  for (uint32_t i = 0; i < count; i += 2) q[i] = -1.0f;
  return q;
}

TEST(MfbD10ad, ToneAtABandCentreLandsInThatBandRotatingForward) {
  // Static storage keeps the factors alive for the legacy_twiddle case, whose function holds a
  // pointer to them.
  static const std::vector<float> q64 = minus_ones(128);
  const ToneCase cases[] = {
      {"current P4_319SC 64", ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, 64},
      {"current P4_319SC 128", ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC_128M, ZYL_MFB_TWID128E, 128},
      {"current P4_319SC 256", ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC_256M, ZYL_MFB_TWID256E, 256},
      {"current QRV301 64", ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P64QRV301, ZYL_MFB_TWID64O, 64},
      {"legacy 64", ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, 64},
      {"legacy_twiddle 64", analysis_fn(RefAnalysis::legacy_twiddle, q64.data()), ZYL_MFB_D10AD_P64QRV301_LEGACY,
       ZYL_MFB_TWID64O, 64},
      {"current 8-band", ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC_8, ZYL_MFB_TWID8O, 8},
  };
  // Twelve slots exceed the ten blocks of the prototype, so the last two, which are compared
  // below, see the tone without the silence before it.
  const uint32_t slots = 12;
  for (const auto& tc : cases) {
    const uint32_t M = tc.M;
    // The large banks are sampled at both edges, next to the lower edge and inside, where M / 3 is
    // 21 for 64 bands. The 8-band bank is cheap enough to test completely.
    std::vector<uint32_t> bands = {0, 1, M / 3, M - 1};
    if (M == 8) bands = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const uint32_t k : bands) {
      SCOPED_TRACE(std::string(tc.name) + " band " + std::to_string(k));
      // Centre of band k in radians per sample: the M bands divide 0 to pi evenly, so band 0 of 64
      // is centred on pi / 128.
      const double w = kPi * (k + 0.5) / M;
      Signal x(1, std::vector<float>(slots * M));
      for (uint32_t t = 0; t < slots * M; ++t) x[0][t] = static_cast<float>(std::cos(w * t));
      Analyser bank(1, M);
      const Bands X = bank.run(tc.analysis, tc.prototype, tc.twiddles, x);
      const zyl_cplx* last = X[0].data() + (slots - 1) * M;
      const zyl_cplx* before = last - M;
      const cdouble value(last[k].re, last[k].im), previous(before[k].re, before[k].im);
      EXPECT_NEAR(std::abs(value), 0.354, 0.02);
      for (uint32_t b = 0; b < M; ++b) {
        const double level = std::abs(cdouble(last[b].re, last[b].im)) / std::abs(value);
        // Two limits apply: any other band must be weaker than band k, and those beyond its direct
        // neighbours must be at least 45 dB down.
        if (b != k) {
          EXPECT_LT(level, 1.0) << "band " << b;
        }
        // Written as b + 1 < k because k - 1 would wrap around for band 0. There the second half
        // of the test applies from band 2 on.
        if (b + 1 < k || b > k + 1) {
          EXPECT_LT(20 * std::log10(level), -45.0) << "band " << b;
        }
      }
      // Forward rotation by pi (k + 1/2) per slot.
      const double step = std::arg(value / previous);
      // arg returns an angle between -pi and pi, so the difference is reduced modulo 2 pi. For k =
      // 1 the expected step is 1.5 pi and arg gives -0.5 pi; their difference of -2 pi reduces to
      // 0.
      EXPECT_NEAR(std::remainder(step - kPi * (k + 0.5), 2 * kPi), 0.0, 0.05);
    }
  }
}

// ---------------------------------------------------------- state rules

TEST(MfbD10ad, ResetChannelClearsOnlyThatChannelsHistory) {
  const uint32_t M = 64, slots = 12, cut = 5;
  const Signal x = random_signal(2, slots * M, 21);
  Analyser reset(2, M);
  Signal head(2), tail(2);
  for (uint32_t c = 0; c < 2; ++c) {
    // The cut lies on a slot boundary, since the banks consume whole slots.
    head[c].assign(x[c].begin(), x[c].begin() + cut * M);
    tail[c].assign(x[c].begin() + cut * M, x[c].end());
  }
  const auto run = [&](Analyser& a, const Signal& s) {
    return a.run(ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, s);
  };
  run(reset, head);
  ZYL_mfb_d10ad_analysisL_reset_channel(reset.state, M, 1);
  // The counter is shared by the channels and places them all in the history ring, so resetting
  // one channel must not move it.
  EXPECT_EQ(reset.state->slot_counter, cut);
  const Bands got = run(reset, tail);

  // Channel 0 as if nothing happened; channel 1 as if its input had been silent.
  Analyser plain(2, M);
  Signal silenced = x;
  std::fill(silenced[1].begin(), silenced[1].begin() + cut * M, 0.0f);
  const Bands want = run(plain, silenced);
  for (uint32_t c = 0; c < 2; ++c) {
    // The split run and the single run divide their slots into calls differently: 7 tail slots go
    // as 1, 3, 2 and 1. Equal bytes therefore also show that the grouping into calls has no effect
    // on the output.
    EXPECT_EQ(std::memcmp(got[c].data(), want[c].data() + cut * M, tail[c].size() * sizeof(zyl_cplx)), 0)
        << "channel " << c;
  }
}

TEST(MfbD10ad, AnalysisCounterAdvancesPerSlotEvenWithoutChannels) {
  Analyser bank(1, 64);
  // Four slots with no channels: the null tables must not be read, yet the counter moves on by 4.
  // The second call has one channel but no slots and leaves it there.
  ZYL_CLmfb_d10ad_analysisL(bank.state, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, bank.scratch.data(), 0, 4, 64,
                            nullptr, nullptr);
  EXPECT_EQ(bank.state->slot_counter, 4u);
  ZYL_CLmfb_d10ad_analysisL_legacy(bank.state, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, bank.scratch.data(), 1, 0,
                                   64, nullptr, nullptr);
  EXPECT_EQ(bank.state->slot_counter, 4u);
}

TEST(MfbD10ad, CounterWrapKeepsTheHistoryRingInOrder) {
  const uint32_t M = 8, slots = 20;
  const Signal x = random_signal(1, slots * M, 31);
  Analyser fresh(1, M), wrapping(1, M);
  // A multiple of 9 puts this bank at the same ring position as the fresh one, which makes the two
  // outputs comparable.
  wrapping.state->slot_counter = 4294967292u - 9;  // a multiple of 9, nine slots before the wrap
  const auto run = [&](Analyser& a) {
    return a.run(ZYL_CLmfb_d10ad_analysisL, ZYL_MFB_D10AD_P4_319SC_8, ZYL_MFB_TWID8O, x);
  };
  const Bands want = run(fresh), got = run(wrapping);
  EXPECT_EQ(std::memcmp(got[0].data(), want[0].data(), want[0].size() * sizeof(zyl_cplx)), 0);
  // The counter returns to 0 at 4294967292, the largest multiple of 9 below 2^32, and the
  // remaining 11 slots count up from there. Wrapping at 2^32 would jump from ring position 3 to 0
  // and give 7 here.
  EXPECT_EQ(wrapping.state->slot_counter, slots - 9);
}

// --------------------------------------------------------- memory contract

TEST(MfbD10ad, QueriesFollowTheMemoryFormulas) {
  for (const uint32_t M : kSizes) {
    for (const uint32_t channels : {0u, 1u, 2u, 12u}) {
      // Per channel, 36 M bytes are nine blocks of M floats. For M = 8 and two channels the total
      // is (288 + 39) * 2 + 86 = 740. The second argument, 7 here, has no influence.
      EXPECT_EQ(ZYL_mfb_d10ad_analysisL_query_mem(channels, 7, M), (36ull * M + 39) * channels + 86);
      // 4 bytes per channel carry the extra-latency synthesis's output sample.
      EXPECT_EQ(ZYL_mfb_d10ad_synthesisCL_query_mem(channels, 7, M), (36ull * M + 43) * channels + 78);
    }
    // The scratch does not grow with the channels: 1055 bytes for M = 64, whatever their number.
    EXPECT_EQ(ZYL_mfb_d10ad_analysisL_query_scratch(3, 7, M), 16ull * M + 31);
    EXPECT_EQ(ZYL_mfb_d10ad_synthesisCL_query_scratch(3, 7, M), 16ull * M + 31);
  }
}

// Rounds an address up to the next multiple of 32 and leaves a multiple as it is: 0x1001 becomes
// 0x1020.
uintptr_t first_boundary(void* p) { return (reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31}; }

// Every bank's memory starts as garbage (GuardedBytes), so the tests against the
// formulas also show that init zeroes the states.
TEST(MfbD10ad, StatesStayInsideTheirMemoryAtAnyAlignment) {
  const uint32_t M = 64, channels = 3, slots = 6;
  const Signal x = random_signal(channels, slots * M, 41);
  const Bands X = random_bands(channels, slots * M, 42);
  for (const std::size_t offset : {1u, 13u, 31u}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    // The same signal runs through a bank at the shifted offset and one at offset 0. Equal bytes
    // show that the placement of the memory does not change the result.
    Analyser a(channels, M, offset), aligned_a(channels, M);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.state), first_boundary(a.memory.data()));
    EXPECT_EQ(a.state->fft, ZYL_r8_cplx_fwd_pair(64));
    const Bands got = a.run(ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, x);
    const Bands want =
        aligned_a.run(ZYL_CLmfb_d10ad_analysisL_legacy, ZYL_MFB_D10AD_P64QRV301_LEGACY, ZYL_MFB_TWID64O, x);
    for (uint32_t c = 0; c < channels; ++c)
      EXPECT_EQ(std::memcmp(got[c].data(), want[c].data(), got[c].size() * sizeof(zyl_cplx)), 0);
    // Checked after the run, so it covers the writes of both init and processing.
    EXPECT_TRUE(a.memory.intact());
    EXPECT_TRUE(a.scratch.intact());

    // Each flavour is compared with itself at another offset, so one set of tables serves them
    // all, whether or not it would reconstruct a signal with that flavour.
    for (const auto& f : kSynthesisFlavours) {
      SCOPED_TRACE(f.name);
      Synthesiser s(channels, M, offset), aligned_s(channels, M);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.state), first_boundary(s.memory.data()));
      const Signal y = s.run(f.fn, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, X);
      const Signal want_y = aligned_s.run(f.fn, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, X);
      for (uint32_t c = 0; c < channels; ++c)
        EXPECT_EQ(std::memcmp(y[c].data(), want_y[c].data(), y[c].size() * sizeof(float)), 0);
      EXPECT_TRUE(s.memory.intact());
      EXPECT_TRUE(s.scratch.intact());
    }
  }
}

TEST(MfbD10ad, SmallBanksUseTheRadix4Pair) {
  Analyser a(1, 8);
  Synthesiser s(1, 8);
  // Compares the stored pointers, so it shows which transform init selected for 8 bands; the
  // alignment test above expects the radix-8 pair for 64.
  EXPECT_EQ(a.state->fft, ZYL_r4_cplx_fwd_pair(8));
  EXPECT_EQ(s.state->fft, ZYL_r4_cplx_fwd_pair(8));
}

}  // namespace
