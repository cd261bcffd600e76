// Sizing, init, clear and shutdown through libswvek.so, as the effect layer does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vek/vek_cpdp.h"

namespace {

// Takes 7 rates, 2 flavours and 3 variants, 42 configurations in all, through one order of calls:
// size, allocate, init, clear, shutdown, free.
TEST(SharedLibrary, LifecycleAtEveryRateAndFlavour) {
  const uint64_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
  for (uint64_t rate : rates) {
    for (uint32_t flavour : {0u, 1u}) {
      for (uint32_t variant : {0u, 1u, 2u}) {
        vek_cpdp_init_info info = {rate, flavour, 0, flavour, flavour == 0 ? 2u : 1u, flavour == 0 ? 8u : 12u,
                                   variant};
        const uint64_t bytes = vek_cpdp_query_memory(&info);
        const uint64_t scratch = vek_cpdp_query_scratch(&info);
        ASSERT_GT(bytes, 0u);
        ASSERT_GT(scratch, 0u);
        // The caller owns this block. Its size comes from a query on the same info that init
        // receives, and it is freed only after shutdown.
        void* memory = std::malloc(bytes);
        ASSERT_NE(memory, nullptr);
        vek_cpdp_state* state = vek_cpdp_init(&info, memory);
        ASSERT_NE(state, nullptr) << rate << "/" << flavour;
        vek_cpdp_clear(state);
        EXPECT_EQ(vek_cpdp_shutdown(state), 0);
        std::free(memory);
      }
    }
  }
  vek_cpdp_init_info bad = {48000, 2, 0, 1, 0, 12, 0};
  EXPECT_EQ(vek_cpdp_query_memory(&bad), 0u);
  // The memory argument is not null, so the null result comes from the refused info and not from a
  // missing block.
  EXPECT_EQ(vek_cpdp_init(&bad, &bad), nullptr);
  EXPECT_STREQ(vek_cpdp_get_version(), "KELVA v1.6.1");
}

}  // namespace
