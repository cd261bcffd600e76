// The committed model tables: the properties every trained or neutral table
// must keep for the scoring to be well defined.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "adaboost_model.h"

namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Scale and offset of each variant as the bits of the nearest floats to the
// model's decimal constants, 48 kHz, 44.1 kHz, 32 kHz per model.
constexpr uint32_t kScaleOffsetBits[7][3][2] = {
    {{0xbf03efa6u, 0x3e9aa609u}, {0xbf033c1du, 0x3e3a8c58u}, {0xbf03ad08u, 0x3e5cf67bu}},
    {{0xbf0b8fdeu, 0xbe78b7a2u}, {0xbf0b0731u, 0xbe2ccd53u}, {0xbf08f0e9u, 0xbe87b13au}},
    {{0xbf0a4917u, 0x3ea9c348u}, {0xbf09b988u, 0xbdb6b6e1u}, {0xbf089160u, 0x398637bdu}},
    {{0xbf0e6ae8u, 0x3f2775fbu}, {0xbf0f7529u, 0x3f241f64u}, {0xbf108fa8u, 0x3efb7b6cu}},
    {{0xbf0c5365u, 0x3ec7a28cu}, {0xbf0a9903u, 0xbd13964au}, {0xbf09cc1du, 0x3e0f98fau}},
    {{0xbf079dedu, 0x3e751266u}, {0xbf081d69u, 0x3ef0d413u}, {0xbf08167bu, 0x3f65204bu}},
    {{0xbf05b8feu, 0x3f0b09eau}, {0xbf0627c8u, 0x3f772043u}, {0xbf0260eeu, 0x3ee59f2cu}},
};

// The entries each model may read: the clip vector for all but model 5, the
// binaural cue values for model 5.
struct IndexRange {
  uint16_t first, last;
};
constexpr IndexRange kIndexRange[7] = {{1, 418}, {1, 418}, {1, 418}, {1, 418}, {1, 422}, {0, 198}, {1, 483}};

TEST(AdaboostTables, EveryVariantHoldsFiveHundredLearnersAndItsScaleAndOffset) {
  for (uint32_t m = 0; m < adaboost_model_count; ++m) {
    ASSERT_NE(VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[m], nullptr) << "model " << m;
    for (uint32_t v = 0; v < adaboost_variant_count; ++v) {
      const adaboost_hcqmf_model& model = VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[m][v];
      EXPECT_EQ(model.count, 500u) << "model " << m << " variant " << v;
      EXPECT_EQ(bits_of(model.scale), kScaleOffsetBits[m][v][0]) << "model " << m << " variant " << v;
      EXPECT_EQ(bits_of(model.offset), kScaleOffsetBits[m][v][1]) << "model " << m << " variant " << v;
    }
  }
}

TEST(AdaboostTables, LearnersStayInTheirModelsRangeWithFiniteValues) {
  for (uint32_t m = 0; m < adaboost_model_count; ++m) {
    for (uint32_t v = 0; v < adaboost_variant_count; ++v) {
      const adaboost_hcqmf_model& model = VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[m][v];
      for (uint32_t i = 0; i < adaboost_learner_count; ++i) {
        const adaboost_weak_learner& l = model.learners[i];
        SCOPED_TRACE(testing::Message() << "model " << m << " variant " << v << " learner " << i);
        EXPECT_LE(l.k, 11u);
        EXPECT_GE(l.index, kIndexRange[m].first);
        EXPECT_LE(l.index, kIndexRange[m].last);
        EXPECT_TRUE(std::isfinite(l.slope) && std::isfinite(l.weight) && std::isfinite(l.threshold));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
