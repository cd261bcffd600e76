// Settings become effective only inside prepare: an equal value is no change,
// the last of several writes wins in one commit, a prepare whose input stays
// the same only tries the core mutex, and process never commits. The stress
// test runs setters on one thread against prepare and process on another; the
// ThreadSanitizer build of the suite checks it for data races. The rendering
// configurations reach the renderer once they are effective, also when a
// setter raises a new one while the audio thread pushes the last.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "vek/kestrin.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::Pcm;

const vek_cpdp_init_info kInfo = make_info(48000, 1, 1, 0, false, 12);

// Stereo input of one block and room for its output.
struct Call {
  explicit Call(Driver& d, uint32_t channels = 2)
      : pcm(vek::test::float_pcm(
            std::vector<std::vector<float>>(channels, std::vector<float>(d.block_samples(), 0.01f)))),
        out(12, d.block_samples()) {}
  uint32_t prepare(Driver& d, uint32_t format = 0x22) { return d.prepare(1, pcm.desc(), format); }
  Pcm pcm;
  FloatOutput out;
};

// Holds the core mutex on a thread of its own until released, as a setter
// in the middle of its work would.
class MutexHolder {
 public:
  explicit MutexHolder(vek_cpdp_state* s) : thread_([this, s] {
    pthread_mutex_lock(&s->mutex);
    locked_.set_value();
    release_.get_future().wait();
    pthread_mutex_unlock(&s->mutex);
  }) {
    locked_.get_future().wait();
  }
  void release() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> locked_, release_;
  std::thread thread_;
};

TEST(ChangeControl, AnEqualValueIsNoChange) {
  Driver d(kInfo);
  vek_cpdp_state* s = d.get();
  Call call(d);
  ASSERT_EQ(vek_cpdp_de_amount_set(s, 6), 0);
  ASSERT_EQ(vek_cpdp_output_mode_set(s, 3, 0, nullptr), 0);
  ASSERT_EQ(call.prepare(d), 6u);
  s->output_config_changed = 0;  // as the pipeline leaves it after consuming it

  EXPECT_EQ(vek_cpdp_de_amount_set(s, 6), 0);
  EXPECT_EQ(vek_cpdp_de_amount_set(s, 99), 0);  // clamped to 16 ...
  EXPECT_EQ(vek_cpdp_de_amount_set(s, 6), 0);   // ... and back: a change, then none
  EXPECT_EQ(vek_cpdp_de_enable_set(s, 0), 0);
  EXPECT_EQ(vek_cpdp_output_mode_set(s, 3, 0, nullptr), 0);
  EXPECT_EQ(s->params_changed, 1u);
  ASSERT_EQ(call.prepare(d), 6u);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->output_config_changed, 0u);

  EXPECT_EQ(vek_cpdp_de_amount_set(s, 6), 0);
  EXPECT_EQ(vek_cpdp_de_enable_set(s, 0), 0);
  EXPECT_EQ(vek_cpdp_output_mode_set(s, 3, 0, nullptr), 0);
  EXPECT_EQ(s->params_changed, 0u);
  ASSERT_EQ(call.prepare(d), 6u);
  EXPECT_EQ(s->de_amount_eff, 6u);
  EXPECT_EQ(s->output_config_changed, 0u) << "an unchanged mode reached the pipeline as a change";
}

TEST(ChangeControl, TheLastWriteWinsInOneCommit) {
  Driver d(kInfo);
  vek_cpdp_state* s = d.get();
  Call call(d);
  ASSERT_EQ(call.prepare(d), 2u);
  s->output_config_changed = 0;
  vek_cpdp_output_mode_set(s, 3, 0, nullptr);
  vek_cpdp_output_mode_set(s, 5, 0, nullptr);
  vek_cpdp_de_enable_set(s, 1);
  vek_cpdp_de_amount_set(s, 4);
  vek_cpdp_de_amount_set(s, 11);
  vek_cpdp_peak_limiter_peak_set(s, 64);
  vek_cpdp_peak_limiter_peak_set(s, 128);
  EXPECT_EQ(s->output_mode_eff, 1u) << "a setter changed an effective value";
  EXPECT_EQ(s->de_amount_eff, 0u);
  EXPECT_EQ(s->peak_eff, 1.0f);
  EXPECT_EQ(call.prepare(d), 8u);
  EXPECT_EQ(s->output_mode_eff, 5u);
  EXPECT_EQ(s->output_config_changed, 1u);
  EXPECT_EQ(s->de_enable_eff, 1u);
  EXPECT_EQ(s->de_amount_eff, 11u);
  EXPECT_EQ(s->peak_eff, 0.5f);
}

// While a setter holds the mutex, a prepare with the same input leaves the
// pending values requested and returns what the committed settings give; the
// next prepare after the setter is done commits them. Process commits nothing.
TEST(ChangeControl, PrepareOnlyTriesTheMutexWhileTheInputStays) {
  Driver d(kInfo);
  vek_cpdp_state* s = d.get();
  Call call(d);
  ASSERT_EQ(call.prepare(d), 2u);
  vek_cpdp_de_amount_set(s, 9);
  vek_cpdp_output_mode_set(s, 3, 0, nullptr);

  MutexHolder setter(s);
  EXPECT_EQ(call.prepare(d), 2u);
  EXPECT_EQ(s->de_amount_eff, 0u);
  EXPECT_EQ(s->output_mode_eff, 1u);
  d.process(call.out.desc());
  setter.release();

  d.process(call.out.desc());
  EXPECT_EQ(s->de_amount_eff, 0u) << "process committed a setting";
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(call.prepare(d), 6u);
  EXPECT_EQ(s->de_amount_eff, 9u);
  EXPECT_EQ(s->output_mode_eff, 3u);
  EXPECT_EQ(s->params_changed, 0u);
}

// A changed input commits even with nothing requested, so that what depends
// on the call's side inputs (the steering availability) follows; the same
// input with nothing requested commits nothing.
TEST(ChangeControl, AChangedInputCommitsEverything) {
  vek_cpdp_init_info info = kInfo;
  info.mi_process_disable = 1;  // steering only from the caller's weights
  Driver d(info);
  vek_cpdp_state* s = d.get();
  Call stereo(d), surround(d, 6);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  ASSERT_EQ(stereo.prepare(d), 2u);
  EXPECT_EQ(s->mi.leveler[VEK_EFF], 0u);
  const int64_t weights[5] = {0x40000000, 0x40000000, 0, 0, 0};
  ASSERT_EQ(vek_cpdp_prepare(s, 1, stereo.pcm.desc(), 0x22, weights, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(s->external_weights_absent, 0u);
  EXPECT_EQ(s->mi.leveler[VEK_EFF], 0u);
  ASSERT_EQ(vek_cpdp_prepare(s, 1, surround.pcm.desc(), 0x156, weights, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(s->mi.leveler[VEK_EFF], 1u);
  EXPECT_EQ(s->input_format, 0x156u);
  EXPECT_EQ(s->input_channels, 6u);
}

// Setters on one thread, prepare and process on another, with input layout
// changes that make prepare wait for the mutex. Every prepare returns a count
// of a configuration the setters requested; after both threads are done, one
// prepare makes the last values effective.
TEST(ChangeControl, SettersRaceWithPrepareAndProcess) {
  Driver d(kInfo);
  vek_cpdp_state* s = d.get();
  constexpr int kCalls = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> started{0};

  std::thread setters([&] {
    started.fetch_add(1);
    for (int32_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
      vek_cpdp_output_mode_set(s, i % 3 == 0 ? 3u : 1u, 0, nullptr);
      vek_cpdp_de_enable_set(s, i & 1);
      vek_cpdp_de_amount_set(s, i % 17);
      vek_cpdp_peak_limiter_peak_set(s, 1 + i % 256);
      vek_cpdp_hearing_protection_enable_set(s, (i >> 2) & 1);
      vek_cpdp_system_gain_set(s, -(i % 160));
      vek_cpdp_rs_enable_set(s, (i >> 1) & 1);
    }
  });
  while (started.load() == 0) std::this_thread::yield();

  Call stereo(d), surround(d, 6);
  int unexpected = 0;
  for (int k = 0; k < kCalls; ++k) {
    const bool six = (k / 16) % 2 == 1;
    Call& call = six ? surround : stereo;
    const uint32_t channels = call.prepare(d, six ? 0x156 : 0x22);
    if (channels != 2 && channels != 6) ++unexpected;
    d.process(call.out.desc());
  }
  done.store(true);
  setters.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_TRUE(d.scratch_guard_intact());

  vek_cpdp_output_mode_set(s, 3, 0, nullptr);
  vek_cpdp_de_amount_set(s, 13);
  vek_cpdp_peak_limiter_peak_set(s, 32);
  EXPECT_EQ(stereo.prepare(d), 6u);
  EXPECT_EQ(s->output_mode_eff, 3u);
  EXPECT_EQ(s->de_amount_eff, 13u);
  EXPECT_EQ(s->peak_eff, 0.125f);
  EXPECT_EQ(s->params_changed, 0u);
}

// A rendering configuration whose first word (the room size) tells it apart
// in the renderer, where it arrives as word / 256.
std::vector<int32_t> rendering_config(int32_t room) { return {room, 32568, 11164, 5090, 0, 3, 3, 3}; }

float pushed_room(vek_cpdp_state* s) { return s->renderer->direct->custom_distances[0] * 256.0f; }

// The two renderings that push a configuration into the object renderer:
// for headphones in mode 8, for the speaker pair in mode 10.
struct Rendering {
  const char* name;
  uint32_t mode;
  int32_t (*set)(vek_cpdp_state*, const int32_t*);
};
const Rendering kRenderings[] = {
    {"headphones", 8, vek_cpdp_advanced_headphone_virtualizer_rendering_config_set},
    {"speaker pair", 10, vek_cpdp_advanced_speaker_virtualizer_rendering_config_set},
};

// A configuration set after a commit, while the block that pushes the one
// before it is still to come, is pushed after its own commit: the pipeline's
// clear of the first raise does not swallow the second. Process alone never
// pushes a configuration that is only requested. Leaving the renderer and
// coming back pushes the effective configuration again.
TEST(RenderingConfigHandshake, ARaiseAfterTheCommitIsPushedAfterItsOwnCommit) {
  for (const Rendering& r : kRenderings) {
    SCOPED_TRACE(r.name);
    Driver d(kInfo);
    vek_cpdp_state* s = d.get();
    Call call(d);
    vek_cpdp_surround_decoder_enable_set(s, 1);
    vek_cpdp_output_mode_set(s, r.mode, 0, nullptr);
    r.set(s, rendering_config(64).data());
    call.prepare(d);
    r.set(s, rendering_config(128).data());
    d.process(call.out.desc());
    EXPECT_EQ(pushed_room(s), 64.0f);
    d.process(call.out.desc());
    EXPECT_EQ(pushed_room(s), 64.0f) << "a requested configuration reached the renderer";
    call.prepare(d);
    d.process(call.out.desc());
    EXPECT_EQ(pushed_room(s), 128.0f) << "the raise that followed the commit was lost";

    vek_cpdp_output_mode_set(s, 1, 0, nullptr);
    call.prepare(d);
    d.process(call.out.desc());
    vek_cpdp_output_mode_set(s, r.mode, 0, nullptr);
    call.prepare(d);
    d.process(call.out.desc());
    EXPECT_EQ(pushed_room(s), 128.0f);
  }
}

// Both rendering configuration setters and the output mode on one thread,
// prepare and process on another: no data race (the ThreadSanitizer build),
// and after the setters stop, one prepare and process put the last
// configuration of the rendering in use into the renderer.
TEST(RenderingConfigHandshake, SettersRaceWithTheRenderingPipeline) {
  Driver d(kInfo);
  vek_cpdp_state* s = d.get();
  vek_cpdp_surround_decoder_enable_set(s, 1);
  vek_cpdp_output_mode_set(s, 8, 0, nullptr);
  constexpr int kCalls = 600;
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  int32_t last_room[2] = {0, 0};
  uint32_t last_mode = 8;

  std::thread setters([&] {
    started.fetch_add(1);
    for (int32_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
      for (int k = 0; k < 2; ++k) {
        last_room[k] = 16 + (i * (3 + k)) % 144;
        kRenderings[k].set(s, rendering_config(last_room[k]).data());
      }
      if (i % 64 == 63) {
        last_mode = last_mode == 8 ? 10u : 8u;
        vek_cpdp_output_mode_set(s, last_mode, 0, nullptr);
      }
    }
  });
  while (started.load() == 0) std::this_thread::yield();

  Call stereo(d), surround(d, 6);
  for (int k = 0; k < kCalls; ++k) {
    const bool six = (k / 16) % 2 == 1;
    Call& call = six ? surround : stereo;
    call.prepare(d, six ? 0x156 : 0x22);
    d.process(call.out.desc());
  }
  done.store(true);
  setters.join();
  EXPECT_TRUE(d.scratch_guard_intact());

  stereo.prepare(d);
  d.process(stereo.out.desc());
  ASSERT_EQ(s->output_mode_eff, last_mode);
  EXPECT_EQ(pushed_room(s), static_cast<float>(last_room[last_mode == 8 ? 0 : 1]));
}

}  // namespace
