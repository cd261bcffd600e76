// The steering upmixer's static data: the plans and their stages, the stage
// configurations' segments and mix matrices, and the rate records' tuning.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "vek/ltrt3d.h"
#include "vek/ngcs.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// The index is the configuration number used throughout these tests: PlanRow::configs stores it
// and layout() chooses its rules by it. Reordering the entries would compare stages with the wrong
// configuration.
const ngcs_upmixer_config* const kConfigs[11] = {
    &A_NGCS_CONFIG_0, &A_NGCS_CONFIG_1, &A_NGCS_CONFIG_2, &A_NGCS_CONFIG_3, &A_NGCS_CONFIG_4, &A_NGCS_CONFIG_5,
    &A_NGCS_CONFIG_6, &A_NGCS_CONFIG_7, &A_NGCS_CONFIG_8, &A_NGCS_CONFIG_9, &A_NGCS_CONFIG_10};

// One expected plan. configs lists one configuration number per stage, in the order the stages
// run, so its size is also the expected stage count. keeps_centre turns on the check that no stage
// writes channel 2.
struct PlanRow {
  const char* name;
  const ngcs_upmix_plan* plan;
  uint32_t in, out;
  float gain;
  std::vector<int> configs;
  bool keeps_centre;
};

// The table is built once, on the first call, and shared by the plan tests. Only the plans with
// stereo input carry a gain other than 1: 1.1220185 is 10^(1/20), or 1 dB.
const std::vector<PlanRow>& plans() {
  static const std::vector<PlanRow> rows = {
      {"STEREO_TO_5CH1", &A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1, 2, 6, 1.1220185f, {0}, false},
      {"STEREO_TO_7CH1", &A_NGCS_UPMIX_PLAN_STEREO_TO_7CH1, 2, 8, 1.1220185f, {1}, false},
      {"STEREO_TO_5D1D2", &A_NGCS_UPMIX_PLAN_STEREO_TO_5D1D2, 2, 8, 1.1220185f, {2}, false},
      {"STEREO_TO_7D1D2", &A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2, 2, 10, 1.1220185f, {3}, false},
      {"5CH1_TO_5CH1", &A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1, 6, 6, 1.0f, {0}, false},
      {"5CH1_TO_5CH1_CC", &A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1_CC, 6, 6, 1.0f, {6}, true},
      {"5CH1_TO_7CH1", &A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1, 6, 8, 1.0f, {4}, false},
      {"5CH1_TO_7CH1_CC", &A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1_CC, 6, 8, 1.0f, {5, 4}, true},
      {"5CH1_TO_5D1D2", &A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2, 6, 8, 1.0f, {7, 7}, false},
      {"5CH1_TO_5D1D2_CC", &A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2_CC, 6, 8, 1.0f, {7, 8}, true},
      {"5CH1_TO_7D1D2", &A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2, 6, 10, 1.0f, {9, 7}, false},
      {"5CH1_TO_7D1D2_CC", &A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2_CC, 6, 10, 1.0f, {9, 10}, true},
      {"7CH1_TO_7CH1", &A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1, 8, 8, 1.0f, {1}, false},
      {"7CH1_TO_7CH1_CC", &A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1_CC, 8, 8, 1.0f, {5}, true},
      {"7CH1_TO_5D1D2", &A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2, 8, 8, 1.0f, {7, 7, 7}, false},
      {"7CH1_TO_5D1D2_CC", &A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2_CC, 8, 8, 1.0f, {7, 7, 8}, true},
      {"7CH1_TO_7D1D2", &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2, 8, 10, 1.0f, {7, 7, 7}, false},
      {"7CH1_TO_7D1D2_CC", &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC, 8, 10, 1.0f, {7, 7, 10}, true},
  };
  return rows;
}

// The temporaries a plan's slot needs at most, by the driver's rules walked
// on the plan's data alone.
uint32_t most_temporaries(const ngcs_upmix_plan& p) {
  // holds says whether a channel already carries signal, which at the start is true of the input
  // channels alone. pending counts the stage inputs that still have to read a channel.
  std::vector<int> holds(p.out_channels), pending(p.out_channels);
  for (uint32_t c = 0; c < p.out_channels; ++c) holds[c] = c < p.in_channels;
  for (uint32_t i = 0; i < p.stage_count; ++i) {
    // All reads are counted before the walk begins, so that after a stage has taken its inputs,
    // pending tells whether a later stage still needs the channel.
    ++pending[p.stages[i].channel_map[p.stages[i].input_a]];
    ++pending[p.stages[i].channel_map[p.stages[i].input_b]];
  }
  std::vector<int> kept;  // owners of temporaries held over
  uint32_t most = 0;
  for (uint32_t i = 0; i < p.stage_count; ++i) {
    const ngcs_upmix_stage& st = p.stages[i];
    // Temporaries held over from earlier stages stay occupied and count towards this stage's need.
    std::vector<int> used = kept;
    for (uint32_t j = 0; j < st.config->out_count; ++j) {
      const uint32_t ch = st.channel_map[j];
      // An output that shares its channel with a stage input takes a temporary marked -1, which is
      // released when the stage ends. Its pending read is used up here.
      if (j == st.input_a || j == st.input_b) {
        used.push_back(-1);
        --pending[ch];
      } else if (holds[ch]) {
        // The channel already has signal, so this output takes a temporary that remembers its
        // channel. An output to an empty channel takes none and only marks the channel as filled,
        // which makes a later stage's output there need one.
        used.push_back(static_cast<int>(ch));
      } else {
        holds[ch] = 1;
      }
    }
    // The peak is taken before anything is released, since all of a stage's temporaries exist
    // together.
    most = std::max(most, static_cast<uint32_t>(used.size()));
    kept.clear();
    // A temporary outlives its stage only while some later stage still reads the owner's channel
    // as input. A channel written by two stages before that read is listed twice, once for each
    // temporary.
    for (int owner : used)
      if (owner >= 0 && pending[owner] > 0) kept.push_back(owner);
  }
  return most;
}

TEST(NgcsPlans, CountsGainsAndStagesAreAsTabled) {
  for (const PlanRow& row : plans()) {
    SCOPED_TRACE(row.name);
    const ngcs_upmix_plan& p = *row.plan;
    EXPECT_EQ(p.in_channels, row.in);
    EXPECT_EQ(p.out_channels, row.out);
    // Exact comparison works because both sides are float values of a short decimal constant, with
    // no arithmetic between them.
    EXPECT_EQ(p.output_gain, row.gain);
    // A wrong count must end the test here, as the loop below indexes row.configs by stage.
    ASSERT_EQ(p.stage_count, row.configs.size());
    // Addresses are compared, so a stage must point at the shared configuration itself and not at
    // an equal copy.
    for (uint32_t i = 0; i < p.stage_count; ++i) EXPECT_EQ(p.stages[i].config, kConfigs[row.configs[i]]);
  }
}

TEST(NgcsPlans, StagesStayInsideTheLayoutAndTheMemoryRecord) {
  const ngcs_memory_info& info = VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO;
  for (const PlanRow& row : plans()) {
    SCOPED_TRACE(row.name);
    const ngcs_upmix_plan& p = *row.plan;
    // The memory record's limits are the upper bounds for every plan; a plan that outgrows one of
    // them needs the record raised as well.
    EXPECT_LE(p.stage_count, info.stages);
    EXPECT_LE(p.out_channels, info.channels);
    // Input channels count as written from the start, because they carry signal even when no stage
    // adds to them.
    std::vector<bool> written(p.out_channels, false);
    for (uint32_t c = 0; c < p.in_channels; ++c) written[c] = true;
    for (uint32_t i = 0; i < p.stage_count; ++i) {
      const ngcs_upmix_stage& st = p.stages[i];
      const uint32_t n = st.config->out_count;
      EXPECT_LE(n, info.outputs);
      EXPECT_LT(st.input_a, n);
      EXPECT_LT(st.input_b, n);
      EXPECT_NE(st.input_a, st.input_b);
      // input_a is an index among the stage's outputs, not a channel number; channel_map turns it
      // into the channel that is read.
      EXPECT_LT(st.channel_map[st.input_a], p.in_channels) << "stage " << i << " reads a channel without signal";
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t ch = st.channel_map[j];
        EXPECT_LT(ch, p.out_channels);
        EXPECT_NE(ch, 3u) << "stage " << i << " writes the LFE";
        if (row.keeps_centre) { EXPECT_NE(ch, 2u) << "stage " << i << " writes the centre"; }
        // The EXPECT above does not stop the test on a bad channel number, so the index is checked
        // again before use.
        if (ch < written.size()) written[ch] = true;
      }
    }
    for (uint32_t c = 0; c < p.out_channels; ++c)
      if (c != 3) { EXPECT_TRUE(written[c]) << "channel " << c << " gets nothing"; }
    EXPECT_LE(most_temporaries(p), info.temp_buffers);
  }
  // One plan is pinned to an exact figure, so that a walk that counted too few temporaries would
  // not pass unnoticed under the upper limit.
  EXPECT_EQ(most_temporaries(A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC), 8u);
}

TEST(NgcsConfigs, SegmentsCoverEveryAngleWithPairsInsideTheStage) {
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE("configuration " + std::to_string(i));
    const ngcs_upmixer_config& c = *kConfigs[i];
    // With no segments, the index segment_count - 1 further down would wrap round, so the test has
    // to stop here.
    ASSERT_GT(c.segment_count, 0u);
    for (uint32_t s = 0; s < c.segment_count; ++s) {
      // Bounds must rise strictly, or a segment would cover no angle. Segment s runs from the
      // previous bound up to, but not including, its own.
      if (s > 0) { EXPECT_GT(c.segment_bounds[s], c.segment_bounds[s - 1]); }
      // Pairs lie flat, two output indices per segment: segment 3 has its pair at entries 6 and 7.
      // Equal indices would leave nothing to pan between.
      EXPECT_LT(c.segment_pairs[2 * s], c.out_count);
      EXPECT_LT(c.segment_pairs[2 * s + 1], c.out_count);
      EXPECT_NE(c.segment_pairs[2 * s], c.segment_pairs[2 * s + 1]);
    }
    // Angles are counted in 1024 steps, 0 to 1023, so a last bound of 1024 leaves no angle without
    // a segment.
    EXPECT_EQ(c.segment_bounds[c.segment_count - 1], 1024u);
    EXPECT_TRUE(c.decorr_column_count == 4 || c.decorr_column_count == 5);
    for (uint32_t o = 0; o < c.out_count; ++o) EXPECT_LE(std::abs(c.phase_turns[o]), 1);
  }
}

// Left/right partners and the centre of each configuration's outputs.
struct Layout {
  std::vector<std::pair<uint32_t, uint32_t>> mirrors;
  int centre;  // -1: none
};
// Configurations 0 to 3 place the centre at output 1 between the partners 0 and 2, and the others
// have no centre. The remaining outputs pair up in order: five outputs under configuration 0 give
// {0, 2} and {3, 4}, while four outputs under configuration 4 give {0, 1} and {2, 3}.
Layout layout(int config) {
  const uint32_t n = kConfigs[config]->out_count;
  Layout l;
  l.centre = config <= 3 ? 1 : -1;
  uint32_t first = 0;
  if (config <= 3) {
    l.mirrors.push_back({0, 2});
    first = 3;
  }
  for (uint32_t o = first; o + 1 < n; o += 2) l.mirrors.push_back({o, o + 1});
  return l;
}

// The sum runs in double because the tolerances it is checked against, down to 1e-6, are close to
// the rounding error of float sums.
double dot(const float* a, const float* b, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += double{a[i]} * double{b[i]};
  return s;
}

// Configuration 0 is tuned with six digits; the designed ones hold 1e-6.
double tolerance(int config) { return config == 0 ? 3e-6 : 1e-6; }

TEST(NgcsConfigs, MixMatricesKeepNormOverlapMirrorAndCentreRules) {
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE("configuration " + std::to_string(i));
    const ngcs_upmixer_config& c = *kConfigs[i];
    // A steady and a transient matrix of the same shape, stored row by row with one row per
    // output, and the overlap expected between them.
    struct Set {
      const float *steady, *transient;
      uint32_t columns;
      float rho;
    };
    const Set sets[2] = {{c.mix_steady_decorr, c.mix_transient_decorr, c.decorr_column_count, c.rho_decorr},
                         {c.mix_steady_plain, c.mix_transient_plain, 2, c.rho_plain}};
    for (const Set& s : sets) {
      const size_t n = c.out_count * s.columns;
      // The squares of a whole matrix add up to 2, which is one unit of power for each of the two
      // input columns.
      EXPECT_NEAR(dot(s.steady, s.steady, n), 2.0, 2 * tolerance(i));
      EXPECT_NEAR(dot(s.transient, s.transient, n), 2.0, 2 * tolerance(i));
      // As both norms are 2, half the dot product is the cosine between the matrices. It fixes the
      // level of a blend: weights v and w give the squared norm 2(v*v + w*w + 2*v*w*rho), so a rho
      // that does not fit the matrices would give a wrong level.
      EXPECT_NEAR(dot(s.steady, s.transient, n) / 2.0, s.rho, tolerance(i));
      for (const float* m : {s.steady, s.transient}) {
        const Layout l = layout(i);
        for (auto [left, right] : l.mirrors) {
          const float* a = m + left * s.columns;
          const float* b = m + right * s.columns;
          // Exchanging the left and right inputs must exchange the partner outputs. A left row (p,
          // q, r, s) therefore needs the right row (q, p, r, -s): the first two columns trade
          // places and, of the rest, only column 3 changes sign.
          EXPECT_NEAR(b[0], a[1], 1e-6) << "rows " << left << ", " << right;
          EXPECT_NEAR(b[1], a[0], 1e-6) << "rows " << left << ", " << right;
          for (uint32_t k = 2; k < s.columns; ++k)
            EXPECT_NEAR(b[k], k == 3 ? -a[k] : a[k], 1e-6) << "rows " << left << ", " << right << " column " << k;
        }
        if (l.centre >= 0) {
          const float* r = m + static_cast<uint32_t>(l.centre) * s.columns;
          // The centre takes both inputs equally and nothing from the further columns. These
          // entries are compared exactly, unlike the mirrored ones.
          EXPECT_EQ(r[0], r[1]);
          for (uint32_t k = 2; k < s.columns; ++k) EXPECT_EQ(r[k], 0.0f);
        }
      }
      // Without decorrelated columns each input must keep its own power, which is stricter than
      // the total of 2 checked above.
      if (s.columns == 2)
        for (uint32_t k = 0; k < 2; ++k) {
          for (const float* m : {s.steady, s.transient}) {
            double norm = 0.0;
            for (uint32_t o = 0; o < c.out_count; ++o) norm += double{m[o * 2 + k]} * double{m[o * 2 + k]};
            EXPECT_NEAR(norm, 1.0, tolerance(i)) << "plain column " << k;
          }
        }
    }
  }
  // Configuration 4 has the same values for steady and transient sound, so blending the two
  // changes nothing. Its overlap is then the norm itself, 2 / 2, and the check above holds rho at
  // 1.
  for (uint32_t k = 0; k < 4 * 4; ++k) {
    EXPECT_EQ(A_NGCS_CONFIG_4.mix_transient_decorr[k], A_NGCS_CONFIG_4.mix_steady_decorr[k]);
    if (k < 8) { EXPECT_EQ(A_NGCS_CONFIG_4.mix_transient_plain[k], A_NGCS_CONFIG_4.mix_steady_plain[k]); }
  }
}

// A fully correlated component at a segment bound (a = cos(pi t), b =
// sin(pi t) at turn t) is panned alike by the segments on both sides of it,
// almost wholly into the output they share, and leaves no residual.
TEST(NgcsConfigs, NeighbouringSegmentsAgreeAtTheirBound) {
  int bounds = 0;
  for (int i = 0; i < 11; ++i) {
    const ngcs_upmixer_config& c = *kConfigs[i];
    for (uint32_t s = 0; s < c.segment_count; ++s) {
      const uint32_t bound = c.segment_bounds[s];
      SCOPED_TRACE("configuration " + std::to_string(i) + " bound " + std::to_string(bound));
      ++bounds;
      // At bound 256 the turn is 0.25, so ga and gb are both 0.7071, the difference is 0 and the
      // correlation 0.5. At 1024, ga is -1 and gb 0; the sign drops out of both terms, so they
      // equal those of angle 0.
      const double turn = bound / 1024.0, ga = std::cos(std::numbers::pi * turn), gb = std::sin(std::numbers::pi * turn);
      float power[20], difference[20], correlation[20];
      uint32_t angles[20];
      for (int k = 0; k < 20; ++k) {
        power[k] = 1.0f;
        difference[k] = static_cast<float>(ga * ga - gb * gb);
        correlation[k] = static_cast<float>(ga * gb);
        // Only partitions 0 and 1 are looked at later; the rest are filled because the call takes
        // whole arrays. The remainder sends bound 1024 to angle 0, so the last segment is compared
        // with the first.
        angles[k] = k == 0 ? bound - 1 : bound % 1024;  // below: segment s; at: the next one
      }
      ngcs_separation_terms t;
      VEK_CPDP_PVT_ngcs_separate_run(&t, &c, power, difference, correlation, angles);
      std::vector<double> below(c.out_count, 0.0), above(c.out_count, 0.0);
      for (int side = 0; side < 2; ++side) {
        std::vector<double>& out = side == 0 ? below : above;
        const int k = side;  // partition 0 below the bound, 1 at it
        for (int j = 0; j < 2; ++j)
          out[t.pair[k][j]] += 16.0 * (double{t.gain_a[k][j]} * ga + double{t.gain_b[k][j]} * gb);
        // The residual is a symmetric 2 by 2 matrix, with e0 and e1 on the diagonal and e2 off it.
        // Applied to (ga, gb) it must give zero: at bound 256, for example, 0.5, 0.5 and -0.5
        // would cancel.
        const double e0 = t.residual[k][0], e1 = t.residual[k][1], e2 = t.residual[k][2];
        const double ra = 2.0 * (e0 * ga + e2 * gb);
        const double rb = 2.0 * (e2 * ga + e1 * gb);
        EXPECT_NEAR(ra, 0.0, 1e-6);
        EXPECT_NEAR(rb, 0.0, 1e-6);
      }
      int shared = 0;
      for (uint32_t o = 0; o < c.out_count; ++o) {
        // The comparison keeps the sign, so both sides must agree in polarity too. The small
        // allowance is needed because the lower side is evaluated one angle step before the bound.
        EXPECT_NEAR(below[o], above[o], 0.03) << "output " << o;
        if (std::abs(below[o]) > 0.5) {
          EXPECT_NEAR(std::abs(below[o]), 1.0, 0.02) << "output " << o;
          ++shared;
        }
      }
      EXPECT_EQ(shared, 1);
    }
  }
  EXPECT_EQ(bounds, 54);  // six lists of 28 bounds in all, five of them used by two configurations
}

// The configure step's mix gains keep squared norm 2 per partition for every
// transient value, times the gain table's square when it applies.
TEST(NgcsConfigs, MixGainsKeepTheirNormForEveryTransientValue) {
  const ngcs_tuning& tuning = *VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0)->steering_upmixer;
  // Each entry is one past the last band of its partition, so the last partition covers bands 54
  // to 76 and the loud band 60 falls inside it.
  const uint32_t ends[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
  // Silence but for a loud band of the last partition, which sets its X to 1.
  alignas(32) static zyl_cplx input[4][80] = {};
  input[0][60] = {1.0f, 0.0f};
  zyl_cplx* slots[4] = {input[0], input[1], input[2], input[3]};
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_ngcs_upmixer_query_configure_results_memory(9));
  std::vector<uint8_t> memory(VEK_CPDP_PVT_ngcs_upmixer_query_memory());
  for (int i = 0; i < 11; ++i)
    for (uint32_t decorr = 0; decorr < 2; ++decorr)
      for (uint32_t table = 0; table < 2; ++table) {
        SCOPED_TRACE("configuration " + std::to_string(i) + " decorr " + std::to_string(decorr) + " table " +
                     std::to_string(table));
        // Starting afresh for each combination keeps the previous one's smoothed statistics out of
        // this one.
        ngcs_upmixer_state* st = VEK_CPDP_PVT_ngcs_upmixer_init(memory.data());
        for (int k = 0; k < 19; ++k) {
          st->stats.slow_power[k] = 1.0f;  // silence: no new transient, X decays by beta
          // Dividing by beta cancels the decay of the coming call, so partition k ends at k/19.
          // With partition 19 at 1, the values span the full range. Apart from 0, no k/19 is a
          // multiple of 1/16, which keeps the floor below away from rounding trouble.
          st->stats.transient[k] = static_cast<float>(k) / 19.0f / tuning.beta;
        }
        const ngcs_stage_gains* g = VEK_CPDP_PVT_ngcs_upmixer_configure(
            st, &tuning, ends, kConfigs[i], decorr, 1, table, slots, slots, 4, scratch.data());
        ASSERT_EQ(g->per_partition, 1u);
        const uint32_t cols = g->column_count;
        for (int k = 0; k < 20; ++k) {
          const double x = st->stats.transient[k];
          double norm = 0.0;
          for (uint32_t o = 0; o < kConfigs[i]->out_count; ++o)
            for (uint32_t c = 0; c < cols; ++c) {
              // Gains are ordered by output, then partition, then column.
              const double v = g->mix_gains[(o * 20 + k) * cols + c];
              norm += v * v;
            }
          // Partition 9 has X 0.4737, so 16 X rounds down to 7, the gain is 10^(-9/160) = 0.8785
          // and the expected norm 1.544. X at 0 gives a 2 dB cut and X at 1 none.
          const double gi = table != 0 ? std::pow(10.0, (std::floor(16.0 * x) - 16.0) / 160.0) : 1.0;
          EXPECT_NEAR(norm, 2.0 * gi * gi, 1e-5) << "partition " << k << " X " << x;
        }
      }
}

TEST(NgcsTuning, RateRecordsTakeTheSharedSmoothingTables) {
  struct Row {
    uint64_t rate;
    const float* alpha;
    float beta;
  };
  // Multiples of a base rate share its smoothing: 88200 uses the 44.1 kHz table and 192000 the 48
  // kHz one.
  const Row rows[] = {{32000, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256, 0.972655f},
                      {44100, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256, 0.980082f},
                      {88200, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256, 0.980082f},
                      {48000, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, 0.981686f},
                      {192000, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, 0.981686f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    const ngcs_tuning* t = VEK_CPDP_PVT_vek_cpdp_coefs_find(row.rate, 1)->steering_upmixer;
    // This compares pointers, so the record must refer to the shared table rather than hold its
    // own copy.
    EXPECT_EQ(t->alpha, row.alpha);
    EXPECT_NEAR(t->beta, row.beta, 1e-6);
    // The table has a 17th entry because X can reach 1, which selects index 16, where the gain is
    // 1.
    for (int i = 0; i <= 16; ++i) EXPECT_NEAR(t->gain_table[i], std::pow(10.0, (i - 16) / 160.0), 1e-6);
  }
  EXPECT_EQ(VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256[0], 0.0524478f);
  EXPECT_EQ(VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256[19], 0.293815f);
}

}  // namespace
