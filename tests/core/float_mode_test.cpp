// The floating-point mode around a process call: subnormals are flushed while
// the block pipeline runs, and the caller's mode is back when the call returns,
// whatever it was.
#include <gtest/gtest.h>

#include <cfenv>
#include <string>

#include "core_state.h"
#include "driver.h"
#include "driver_test_support.h"
#include "vek/simd.h"
#include "vek/vek_cpdp.h"

extern "C" {
// Every pipeline call records whether subnormals were flushed while it ran.
int g_pipeline_calls = 0;
int g_pipeline_calls_flushed = 0;

// Relies on the linker's --wrap option for cqmf_process_channels: calls to that name arrive at the
// __wrap_ function, and the __real_ name reaches the original. C linkage keeps both names
// unmangled so that the linker can match them.
void __real_cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                  vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                  uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                  void* scratch);

void __wrap_cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                  vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                  uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                  void* scratch) {
  ++g_pipeline_calls;
  // The mode is sampled on entry, before the real pipeline runs, so it shows what the surrounding
  // process call has set.
  if (vek::simd::subnormals_flushed()) ++g_pipeline_calls_flushed;
  __real_cqmf_process_channels(result, state, planar, main, upper, input_format, output, legacy, scratch);
}
}  // extern "C"

namespace {

TEST(Process, FlushesSubnormalsWhileItRunsAndRestoresTheCallersMode) {
  if (std::string(vek::simd::backend_name) == "scalar") GTEST_SKIP() << "the scalar backend keeps the mode";
  vek::test::Driver core(vek::test::make_info(48000, 1));
  const uint32_t blocks = 2, frames = blocks * core.block_samples();
  vek::test::Pcm in = vek::test::float_pcm(vek::test::noise(2, frames, 3, 1e-36f));
  vek::test::FloatOutput out(2, frames);
  struct Case {
    const char* name;
    int rounding;
    bool caller_flushes;
  };
  // The cases catch different faults: flushing left on after the call, the caller's rounding lost
  // when the mode is put back, and flushing cleared although the caller had it on.
  const Case cases[] = {{"default mode", FE_TONEAREST, false},
                        {"caller rounds toward zero", FE_TOWARDZERO, false},
                        {"caller flushes already", FE_TONEAREST, true}};
  for (const Case& c : cases) {
    g_pipeline_calls = g_pipeline_calls_flushed = 0;
    ASSERT_EQ(std::fesetround(c.rounding), 0) << c.name;
    bool flushed_after = false;
    if (c.caller_flushes) {
      const vek::simd::FlushSubnormals caller;
      ASSERT_EQ(core.prepare(blocks, in.desc(), 0x22), 2u) << c.name;
      core.process(out.desc());
      // Read while the caller's guard is still alive; after this scope the value would no longer
      // describe the mode that process left behind.
      flushed_after = vek::simd::subnormals_flushed();
    } else {
      ASSERT_EQ(core.prepare(blocks, in.desc(), 0x22), 2u) << c.name;
      core.process(out.desc());
      flushed_after = vek::simd::subnormals_flushed();
    }
    const int rounding_after = std::fegetround();
    // The rounding mode is saved first and then set back to nearest, so that the checks and the
    // next case do not run under the case's rounding.
    std::fesetround(FE_TONEAREST);
    // The pipeline runs once per block, so two calls are expected. This also keeps the next check
    // from passing as 0 == 0.
    EXPECT_EQ(g_pipeline_calls, static_cast<int>(blocks)) << c.name;
    EXPECT_EQ(g_pipeline_calls_flushed, g_pipeline_calls) << c.name;
    EXPECT_EQ(flushed_after, c.caller_flushes) << c.name;
    EXPECT_EQ(rounding_after, c.rounding) << c.name;
  }
  EXPECT_FALSE(vek::simd::subnormals_flushed());
  // A call that is refused at once leaves the mode as it found it too.
  EXPECT_EQ(vek_cpdp_process(core.get(), out.desc(), nullptr).leveler_weight, 0x7fffffff);
  EXPECT_FALSE(vek::simd::subnormals_flushed());
}

}  // namespace
