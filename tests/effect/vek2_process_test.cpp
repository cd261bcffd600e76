/*
 * Drives a Vek2Process bridge against a core double that records the calls it receives, with their
 * scalars, arrays, addresses and core state. A test scripts the double's answers, makes the bridge
 * open, configure or process, then compares the recorded call names and arguments, the return
 * codes and the captured log lines. The double is shared by the whole process, so tests reset it
 * before opening a bridge and clear its calls before the step they measure. Buffers reach the
 * bridge through ZylBufferProvider objects, whose channel pointers and contents are checked on the
 * far side.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/vek2_process.h"
#include "chain/buffer_provider.h"
#include "chain/channel_layouts.h"
#include "chain/param_names.h"
#include "core_double.h"
#include "cutils/properties.h"
#include "log/log.h"
#include "log/log_capture.h"

namespace {

using movra::Vek2Process;
using movra::ZylBufferProvider;
using vek::test::CoreArray;
using vek::test::CoreCall;
using vek::test::coreDouble;
using vek::test::CoreScript;

constexpr audio_channel_mask_t kStereo = AUDIO_CHANNEL_OUT_STEREO;
constexpr audio_channel_mask_t k51 = AUDIO_CHANNEL_OUT_5POINT1;
constexpr audio_channel_mask_t k714 = AUDIO_CHANNEL_OUT_7POINT1POINT4;
// Stereo, 5.1, 7.1, 5.1.2, 7.1.2, 5.1.4 and 7.1.4 in Android's bit masks. The configure test pairs
// this list with itself, which gives 49 combinations.
constexpr audio_channel_mask_t kMasks[] = {0x3, 0x3F, 0x63F, 0xC003F, 0xC063F, 0x2D03F, 0x2D63F};
// Passed to the bridges built here and matched by logged(), so a message written under another tag
// does not count.
constexpr char kTag[] = "ZylVek2Process";

// The false says that the core was given a real array, which sets the result apart from kNull even
// where the values are not the point.
CoreArray arrayOf(std::vector<int64_t> values) { return {false, std::move(values)}; }
// What the double records when the bridge hands the core a null array.
const CoreArray kNull{};

// Needs an exact match of priority, tag and whole text; a message that merely contains the text is
// not found. The capture has to exist before the call that logs.
bool logged(const android::LogCapture& capture, int priority, const std::string& text) {
  for (const auto& record : capture.records())
    if (record.priority == priority && record.tag == kTag && record.text == text) return true;
  return false;
}

// Resets the shared double on both sides of a test, so neither scripted answers nor recorded calls
// pass from one test to the next. Tests that loop over rows reset it again themselves, because the
// fixture is built once per test and not once per row.
class Bridge : public ::testing::Test {
 protected:
  Bridge() { coreDouble().reset(); }
  // Runs after the locals of the test body are gone, so the calls a bridge makes while it is
  // destroyed are wiped too.
  ~Bridge() override { coreDouble().reset(); }

  // An open bridge at 48 kHz, stereo to stereo, with the calls forgotten.
  static std::unique_ptr<Vek2Process> openBridge(bool legacy = false) {
    // The first argument is the virtual bass switch, which shows up as 1 in the core's init
    // record.
    auto bridge = std::make_unique<Vek2Process>(true, legacy, kTag);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(bridge->init(), 0);
    coreDouble().clearCalls();
    return bridge;
  }
  // Sizes the provider and fills it with zeros, so a test can tell later whether the bridge wrote
  // to it.
  static void configureProvider(ZylBufferProvider& provider, int frames, audio_format_t format,
                                audio_channel_mask_t mask) {
    provider.configure(frames, format, mask);
    // Some rows ask for zero frames or an empty mask, which can leave the provider without a
    // buffer to clear.
    if (provider.data() != nullptr)
      std::memset(provider.data(), 0, static_cast<size_t>(provider.frames()) * provider.frameSize());
  }
};

// The calls that open a core and send it its first settings.
std::vector<std::string> openingCalls() {
  // The order counts, since tests compare this list with the full list of recorded names. Memory
  // is queried before init and scratch after it, and the settings follow once the core is
  // complete.
  return {"vek_cpdp_query_memory", "vek_cpdp_init", "vek_cpdp_query_scratch", "vek_cpdp_output_mode_set",
          "vek_cpdp_regulator_enable_set", "vek_cpdp_regulator_speaker_distortion_enable_set"};
}

TEST_F(Bridge, InitOpensTheCoreWithTheInitRecordAndItsFirstSettings) {
  struct Row {
    bool bass;
    bool legacy;
    std::vector<int64_t> info;  // rate, flavour, mi disable, binaural, bass, max outputs, variant
  };
  // The bass switch changes the fifth value alone. The legacy switch changes three: the flavour
  // goes from 1 to 0, binaural from 1 to 0, and the maximum outputs from 12 to 8.
  const Row rows[] = {{true, false, {48000, 1, 0, 1, 1, 12, 0}},
                      {false, false, {48000, 1, 0, 1, 0, 12, 0}},
                      {true, true, {48000, 0, 0, 0, 1, 8, 0}}};
  for (const Row& row : rows) {
    // Drops what the bridge of the previous row recorded, including its shutdown, so the next
    // check can expect an empty list.
    coreDouble().reset();
    Vek2Process bridge(row.bass, row.legacy, kTag);
    EXPECT_TRUE(coreDouble().calls().empty()) << "the constructor opens nothing";
    android::LogCapture capture;
    ASSERT_EQ(bridge.init(), 0);
    EXPECT_EQ(coreDouble().names(), openingCalls());
    const auto calls = coreDouble().calls();
    // The memory query and init must get the same record, because the first one sizes the memory
    // the second one builds the core in.
    EXPECT_EQ(calls[0].scalars, row.info);
    EXPECT_EQ(calls[1].scalars, row.info);
    // Mode 1 with two outputs is the setting of a bridge that has been told of no device and no
    // masks.
    EXPECT_EQ(calls[3].scalars, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(calls[3].arrays[0], kNull);
    EXPECT_EQ(calls[4].scalars, (std::vector<int64_t>{1}));
    EXPECT_EQ(calls[5].scalars, (std::vector<int64_t>{0}));
    // Calls 3 to 5 are the settings; they must address the core that init, call 1, returned.
    for (size_t i = 3; i < calls.size(); ++i) EXPECT_EQ(calls[i].state, calls[1].state);
    EXPECT_TRUE(logged(capture, ANDROID_LOG_INFO, "VEK library version: KELVA v1.6.1"));
    EXPECT_EQ(bridge.outputMode(), 1);
  }
}

// Opening is idempotent: init on an open bridge answers 0 and leaves the core alone, so settings
// already sent to it survive.
TEST_F(Bridge, ASecondInitKeepsTheOpenCore) {
  auto bridge = openBridge();
  EXPECT_EQ(bridge->init(), 0);
  EXPECT_TRUE(coreDouble().calls().empty());
  EXPECT_TRUE(bridge->isOpen());
}

// Each step of opening can fail; nothing stays allocated (the sanitizer build
// checks for leaks) and the bridge stays closed.
TEST_F(Bridge, AFailedOpenLeavesNoCore) {
  struct Row {
    const char* what;
    // Sizes in bytes that the double answers to the two memory queries. Zero makes the bridge
    // report a failed allocation.
    uint64_t persistent, scratch;
    bool nullInit;
    std::vector<std::string> calls;
    const char* error;
  };
  // The call lists show how far opening gets. Failing at persistent memory stops after one call
  // and a null init after two. Missing scratch memory is found when a core already exists, so that
  // row ends with a shutdown.
  const Row rows[] = {
      {"no persistent memory", 0, 256, false, {"vek_cpdp_query_memory"}, "Fail to allocate persistent memory!"},
      {"init answers null", 256, 256, true, {"vek_cpdp_query_memory", "vek_cpdp_init"},
       "vek_cpdp_init failed for sample rate 48000"},
      {"no scratch memory", 256, 0, false,
       {"vek_cpdp_query_memory", "vek_cpdp_init", "vek_cpdp_query_scratch", "vek_cpdp_shutdown"},
       "Fail to allocate scratch memory!"},
  };
  for (const Row& row : rows) {
    coreDouble().reset();
    // The answers must be in place before init, which runs through the opening sequence in one go.
    coreDouble().script().persistentBytes = row.persistent;
    coreDouble().script().scratchBytes = row.scratch;
    coreDouble().script().initAnswersNull = row.nullInit;
    Vek2Process bridge(true, false, kTag);
    android::LogCapture capture;
    EXPECT_EQ(bridge.init(), -ENOSYS) << row.what;
    EXPECT_EQ(coreDouble().names(), row.calls) << row.what;
    EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, row.error)) << row.what;
    EXPECT_FALSE(bridge.isOpen()) << row.what;
    // The scratch row is the one with four calls. Its shutdown must name the core that init
    // returned, otherwise that core would stay open.
    if (row.calls.size() == 4) {
      EXPECT_EQ(coreDouble().calls()[3].state, coreDouble().calls()[1].state);
    }
    // With no core the audio path refuses and the settings call nothing.
    coreDouble().clearCalls();
    ZylBufferProvider in, out;
    configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
    configureProvider(out, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
    // 256 frames of two 16-bit channels are 1024 bytes. Filling them with 0x33 lets the check of
    // byte 1023 show that a refused process leaves the output as it was, without even silencing
    // it.
    std::memset(out.data(), 0x33, 1024);
    EXPECT_EQ(bridge.process(&in, &out), -ENOSYS);
    // The bands are null here: with no core open, the refusal must not depend on the input.
    EXPECT_EQ(bridge.processQmf(nullptr, &out, 0), -ENOSYS);
    bridge.setOutputDevice({1, 0, 1}, {});
    // A request made without a core still succeeds. It is kept in the parameter cache, which the
    // last check of this loop reads back as 1.
    EXPECT_EQ(bridge.setMaveRequested(1), 0);
    EXPECT_TRUE(coreDouble().calls().empty()) << row.what;
    EXPECT_EQ(out.data()[1023], 0x33);
    EXPECT_EQ(bridge.paramCache().get(movra::paramCode("mave"))->values[0], 1);
  }
}

// The new core is complete, scratch included, before the old one is shut down, so a failure on the
// way can still fall back to the old core. The price is that both exist for a moment. Settings are
// sent after the switch.
TEST_F(Bridge, ResetOpensTheNewCoreBeforeClosingTheOldOne) {
  auto bridge = openBridge();
  ASSERT_EQ(bridge->reset(1), 0);  // from the open core's type 1 to type 1: the core is re-created
  coreDouble().clearCalls();
  ASSERT_EQ(bridge->reset(2), 0);
  const auto calls = coreDouble().calls();
  EXPECT_EQ(coreDouble().names(),
            (std::vector<std::string>{"vek_cpdp_query_memory", "vek_cpdp_init", "vek_cpdp_query_scratch",
                                      "vek_cpdp_shutdown", "vek_cpdp_output_mode_set", "vek_cpdp_regulator_enable_set",
                                      "vek_cpdp_regulator_speaker_distortion_enable_set"}));
  // The init record starts with rate, flavour, mi disable and binaural, so index 4 is the bass
  // type.
  EXPECT_EQ(calls[1].scalars[4], 2);  // the new bass type
  // Call 3 is the shutdown. It must name the old core, while the settings from call 4 on go to the
  // new one.
  EXPECT_NE(calls[3].state, calls[1].state);
  EXPECT_EQ(calls[4].state, calls[1].state);
}

TEST_F(Bridge, AFailedResetKeepsTheOldCoreAndType) {
  auto bridge = openBridge();
  ZylBufferProvider in, out;
  configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  configureProvider(out, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  ASSERT_EQ(bridge->process(&in, &out), 0);
  // The state passed to process identifies the core in use; it is compared with a later process
  // call to prove that the same core survived.
  const void* core = coreDouble().callsNamed("vek_cpdp_process").back().state;
  // Set after the bridge has opened, so that it is the init inside reset() that fails.
  coreDouble().script().initAnswersNull = true;
  coreDouble().clearCalls();
  android::LogCapture capture;
  EXPECT_EQ(bridge->reset(2), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "reset() Cannot configure VEK with mVirtualBassType = 2"));
  // No shutdown may be recorded, because the old core has to keep running when its replacement
  // cannot be built.
  EXPECT_TRUE(coreDouble().callsNamed("vek_cpdp_shutdown").empty());
  EXPECT_TRUE(bridge->isOpen());
  ASSERT_EQ(bridge->process(&in, &out), 0);
  EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_process").back().state, core);
  // The next core keeps the old type.
  coreDouble().script().initAnswersNull = false;
  coreDouble().clearCalls();
  // The bass type has no direct check here, so a rate change forces a new init and its record is
  // read. It must show 1, the type from before the failed reset(2). The result -ENODEV reports
  // that the core was re-created.
  EXPECT_EQ(bridge->configure(512, 96000, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -ENODEV);
  EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_init").at(0).scalars[4], 1);
}

// Masks alone do not need a new core: with the rate unchanged, configure returns 0 and no init is
// recorded. Expected input formats and output modes come from the channel layout table. A fresh
// bridge per pair keeps one combination from hiding the effect of the next.
TEST_F(Bridge, ConfigureAcceptsTheSevenMasksAtTheCurrentRateWithoutReopening) {
  for (audio_channel_mask_t in : kMasks) {
    for (audio_channel_mask_t out : kMasks) {
      auto bridge = openBridge();
      EXPECT_EQ(bridge->configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, in, out), 0) << std::hex << in << " " << out;
      EXPECT_TRUE(coreDouble().callsNamed("vek_cpdp_init").empty());
      const uint32_t inputFormat = movra::findChannelLayout(in)->inputFormat;
      EXPECT_EQ(bridge->inputFormat(), inputFormat);
      // The mode follows the output mask (stereo: the default device rules).
      EXPECT_EQ(bridge->outputMode(), movra::findChannelLayout(out)->outputMode);
    }
  }
}

TEST_F(Bridge, ConfigureRefusesOtherMasks) {
  auto bridge = openBridge();
  android::LogCapture capture;
  // The rate in this call is new as well, yet nothing is sent and 48000 stays. The input mask is
  // checked before the rate is acted upon.
  EXPECT_EQ(bridge->configure(256, 96000, AUDIO_FORMAT_PCM_16_BIT, 0x7, kStereo), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "Input channel configuration 0x7 is not supported"));
  EXPECT_TRUE(coreDouble().calls().empty());
  EXPECT_EQ(bridge->sampleRate(), 48000);
  // A bad output mask after a good new input: the input change stays.
  EXPECT_EQ(bridge->configure(256, 96000, AUDIO_FORMAT_PCM_16_BIT, k51, 0x80000003), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "Output channel configuration 0x80000003 is not supported"));
  // The new 5.1 input has already been taken over when the output mask is refused, so the steering
  // switch is sent for it. The rate comes last: there is no shutdown and no init, and the bridge
  // still reports 48000.
  EXPECT_EQ(coreDouble().names(), (std::vector<std::string>{"vek_cpdp_mi2adaptive_virtualizer_steering_enable_set"}));
  EXPECT_EQ(bridge->inputFormat(), 0x156u);
  EXPECT_EQ(bridge->sampleRate(), 48000);
}

// Unlike reset(), a rate change closes the old core first and then opens the new one. The caller
// learns of it through -ENODEV, and repeating the same configure then returns 0 without a call.
TEST_F(Bridge, ConfigureReopensTheCoreForANewRate) {
  const int rates[] = {32000, 44100, 88200, 96000, 176400, 192000};
  for (int rate : rates) {
    auto bridge = openBridge();
    const void* old = nullptr;
    {
      ZylBufferProvider in, out;
      configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
      configureProvider(out, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
      ASSERT_EQ(bridge->process(&in, &out), 0);
      // The last recorded call is process, whose state is the open core. The shutdown must name
      // this same state.
      old = coreDouble().calls().back().state;
      coreDouble().clearCalls();
    }
    EXPECT_EQ(bridge->configure(256, rate, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -ENODEV) << rate;
    // The expected list is the shutdown followed by the usual opening, so the new core gets its
    // first settings again.
    std::vector<std::string> expected = {"vek_cpdp_shutdown"};
    for (const auto& name : openingCalls()) expected.push_back(name);
    EXPECT_EQ(coreDouble().names(), expected) << rate;
    EXPECT_EQ(coreDouble().calls()[0].state, old);
    EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_init").at(0).scalars[0], rate);
    EXPECT_EQ(bridge->sampleRate(), rate);
    coreDouble().clearCalls();
    EXPECT_EQ(bridge->configure(256, rate, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), 0) << rate;
    EXPECT_TRUE(coreDouble().calls().empty());
  }
}

// The rate is validated before the old core is touched. Since a rate change shuts the core down
// first, a later check would leave the bridge closed.
TEST_F(Bridge, ConfigureRefusesAnUnsupportedRateAndKeepsTheCore) {
  auto bridge = openBridge();
  android::LogCapture capture;
  EXPECT_EQ(bridge->configure(256, 22050, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "configure: Unsupported sample rate 22050"));
  EXPECT_TRUE(coreDouble().calls().empty());
  EXPECT_TRUE(bridge->isOpen());
  EXPECT_EQ(bridge->sampleRate(), 48000);
}

// With no core open, any supported rate (48 kHz too) opens one; a following
// init keeps it.
TEST_F(Bridge, ConfigureBeforeInitOpensTheCore) {
  // 48000 is the bridge's starting rate, so this value shows that a closed bridge opens a core
  // even when the rate does not change. The answer is -ENODEV in that case too.
  for (int rate : {48000, 44100}) {
    coreDouble().reset();
    Vek2Process bridge(true, false, kTag);
    EXPECT_EQ(bridge.configure(256, rate, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -ENODEV) << rate;
    EXPECT_EQ(coreDouble().names(), openingCalls()) << rate;
    coreDouble().clearCalls();
    EXPECT_EQ(bridge.init(), 0);
    EXPECT_TRUE(coreDouble().calls().empty()) << rate;
  }
  // Second case: the open inside configure fails. The caller gets -EINVAL, while the log carries
  // the code of the open itself; -38 is -ENOSYS on Linux, the value a failed init() returns.
  coreDouble().reset();
  coreDouble().script().initAnswersNull = true;
  Vek2Process bridge(true, false, kTag);
  android::LogCapture capture;
  EXPECT_EQ(bridge.configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "configure: Cannot configure VEK with sample rate 48000 (error -38)"));
}

// The value sent depends on the request and on the input layout together. Changing to 5.1 sends 0,
// a request of 1 under 5.1 still sends 0, and going back to stereo sends 1 without a new request.
TEST_F(Bridge, SendsTheEffectiveMaveForTheInputLayout) {
  auto bridge = openBridge();
  EXPECT_EQ(bridge->configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, k51, kStereo), 0);
  EXPECT_EQ(bridge->setMaveRequested(1), 0);
  EXPECT_EQ(bridge->configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), 0);
  std::vector<int64_t> sent;
  for (const auto& call : coreDouble().callsNamed("vek_cpdp_mi2adaptive_virtualizer_steering_enable_set"))
    sent.push_back(call.scalars[0]);
  EXPECT_EQ(sent, (std::vector<int64_t>{0, 0, 1}));
  // The cache holds what was requested, not the 0 that was sent under 5.1. That is how the request
  // can take effect later.
  EXPECT_EQ(bridge->paramCache().get(movra::paramCode("mave"))->values[0], 1);
}

// The output mode from the masks, the device fields, the headphone
// virtualizer mode, the legacy flag and the kept matrices.
TEST_F(Bridge, ChoosesTheOutputModeAndMatrix) {
  // The default matrix for mode 11, with 16 values.
  const std::vector<int64_t> speaker = {16384, 0,     0, 16384, 11583, 11583, 8192, 8192,
                                        16384, 0,     0, 16384, 16384, 0,     0,    16384};
  // Mode 10 uses the first 12 values of the same table.
  const std::vector<int64_t> speaker6(speaker.begin(), speaker.begin() + 12);
  // The default for mode 0, with two values.
  const std::vector<int64_t> oneChannel = {16384, 16384};
  struct Row {
    audio_channel_mask_t in, out;
    Vek2Process::OutputDevice device;
    int32_t hvm;
    bool legacy;
    // The mode under which a matrix is stored. It can differ from the mode that is chosen, and the
    // matrix is then not used.
    int keptMode;    // -1: no kept matrix
    int keptLength;  // values 1, 2, 3, ...
    int mode;
    int64_t outputs;
    std::vector<int64_t> matrix;  // empty: null
    // True where the bridge has to fall back to a default matrix. Modes that take no matrix give
    // no warning.
    bool warning;
  };
  // kept(3) is 1, 2, 3. Such values occur in none of the defaults, so a sent matrix shows where it
  // came from and where it was cut.
  auto kept = [](int length) {
    std::vector<int64_t> v;
    for (int i = 1; i <= length; ++i) v.push_back(i);
    return v;
  };
  // For outputs wider than stereo the mask alone picks the mode. For stereo outputs, device fields
  // {1, 0, 1} give mode 10 for stereo input and 11 for wider input. With the first two fields set
  // the mode is 8, or 9 when the headphone mode is 2 or the input is 5.1. With the last two fields
  // zero it is 0, or 1 on a legacy bridge. A kept matrix counts if it is stored for the chosen
  // mode and long enough: 11 values for mode 10 fall back to the default, 20 for mode 11 are cut
  // to 16.
  const std::vector<Row> rows = {
      {kStereo, k51, {1, 0, 1}, 1, false, -1, 0, 3, 6, {}, false},
      {kStereo, 0x63F, {0, 0, 0}, 1, false, -1, 0, 5, 8, {}, false},
      {kStereo, 0xC003F, {0, 0, 1}, 1, false, -1, 0, 6, 8, {}, false},
      {kStereo, 0xC063F, {0, 0, 1}, 1, false, -1, 0, 7, 10, {}, false},
      {kStereo, 0x2D03F, {0, 0, 1}, 1, false, -1, 0, 12, 10, {}, false},
      {k51, k714, {1, 1, 0}, 2, true, -1, 0, 13, 12, {}, false},
      {kStereo, kStereo, {0, 0, 1}, 1, false, -1, 0, 1, 2, {}, false},
      {kStereo, kStereo, {1, 0, 1}, 1, false, -1, 0, 10, 2, speaker6, true},
      {k51, kStereo, {1, 0, 1}, 1, false, -1, 0, 11, 2, speaker, true},
      {kStereo, kStereo, {1, 0, 1}, 1, false, 10, 12, 10, 2, kept(12), false},
      {kStereo, kStereo, {1, 0, 1}, 1, false, 10, 11, 10, 2, speaker6, true},
      {kStereo, kStereo, {1, 0, 1}, 1, false, 11, 16, 10, 2, speaker6, true},
      {k714, kStereo, {1, 0, 1}, 1, true, 11, 20, 11, 2, kept(16), false},  // the core reads 16
      {kStereo, kStereo, {1, 1, 1}, 1, false, -1, 0, 8, 2, {}, false},
      {kStereo, kStereo, {1, 1, 1}, 2, false, -1, 0, 9, 2, {}, false},
      {k51, kStereo, {1, 1, 0}, 1, false, -1, 0, 9, 2, {}, false},
      {kStereo, kStereo, {0, 0, 0}, 1, false, -1, 0, 0, 2, oneChannel, true},
      {kStereo, kStereo, {1, 0, 0}, 1, false, 0, 2, 0, 2, kept(2), false},
      {kStereo, kStereo, {0, 0, 0}, 1, false, 0, 1, 0, 2, oneChannel, true},
      {kStereo, kStereo, {0, 0, 0}, 1, true, 0, 2, 1, 2, {}, false},
      {kStereo, kStereo, {0, 1, 0}, 1, false, -1, 0, 1, 2, {}, false},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    coreDouble().reset();
    Vek2Process bridge(true, row.legacy, kTag);
    Vek2Process::MixMatrices matrices;
    if (row.keptMode >= 0) {
      for (int64_t v : kept(row.keptLength)) matrices[row.keptMode].push_back(static_cast<int32_t>(v));
    }
    // No core is open yet, so these setters store their values. The configure below opens the core
    // and must combine them with the masks into a single output mode call.
    bridge.setHeadphoneVirtualizerMode(row.hvm);
    bridge.setOutputDevice(row.device, matrices);
    android::LogCapture capture;
    EXPECT_EQ(bridge.configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, row.in, row.out), -ENODEV) << "row " << r;
    const auto sent = coreDouble().callsNamed("vek_cpdp_output_mode_set");
    // Stops the test here if the count differs, since the next checks index the first call.
    ASSERT_EQ(sent.size(), 1u) << "row " << r;
    EXPECT_EQ(sent[0].scalars, (std::vector<int64_t>{row.mode, row.outputs})) << "row " << r;
    EXPECT_EQ(sent[0].arrays[0], row.matrix.empty() ? kNull : arrayOf(row.matrix)) << "row " << r;
    // The text names the chosen mode, so a fallback reported for another mode would not match.
    const std::string warning =
        "updateOutputMode: no mix matrix for output mode " + std::to_string(row.mode) + ", use the default one";
    EXPECT_EQ(logged(capture, ANDROID_LOG_WARN, warning), row.warning) << "row " << r;
    // The mask is printed in upper-case hex, for instance 0xC003F, and the closing words tell
    // whether a matrix went along.
    EXPECT_TRUE(logged(capture, ANDROID_LOG_DEBUG,
                       "VEK output mode set to " + std::to_string(row.mode) + " with output channel mask 0x" +
                           (std::stringstream() << std::uppercase << std::hex << row.out).str() + " and " +
                           (row.matrix.empty() ? "null" : "custom") + " mix matrix."))
        << "row " << r;
    // The core hears of a change of mode only, not of a new matrix for it.
    coreDouble().clearCalls();
    bridge.updateOutputMode();
    // 24 values are enough for the longest matrix used here, 16, so the silence cannot come from a
    // matrix that is too short.
    matrices[row.mode] = std::vector<int32_t>(24, 7);
    bridge.setOutputDevice(row.device, matrices);
    EXPECT_TRUE(coreDouble().callsNamed("vek_cpdp_output_mode_set").empty()) << "row " << r;
  }
}

// Starts from mode 1 with stereo masks. The first device selects 8, headphone mode 2 turns that
// into 9, repeating it sends nothing, and the last device returns to 1. Four setter calls
// therefore give three core calls.
TEST_F(Bridge, DeviceAndHeadphoneModeChangesReachTheCore) {
  auto bridge = openBridge();
  bridge->setOutputDevice({1, 1, 0}, {});
  bridge->setHeadphoneVirtualizerMode(2);
  bridge->setHeadphoneVirtualizerMode(2);
  bridge->setOutputDevice({0, 0, 1}, {});
  std::vector<int64_t> modes;
  for (const auto& call : coreDouble().callsNamed("vek_cpdp_output_mode_set")) modes.push_back(call.scalars[0]);
  EXPECT_EQ(modes, (std::vector<int64_t>{8, 9, 1}));
}

TEST_F(Bridge, ProcessTakesWholeBlocksOnly) {
  struct Row {
    int rate;
    int frames;
    int result;
    int64_t blocks;  // of the prepare call, 0 for none
  };
  // The block is 256 frames at 32 and 48 kHz, 512 at 88.2 and 96 kHz, and 1024 at 176.4 and 192
  // kHz. So 1536 frames at 96 kHz are 3 blocks, while 256 frames at 88.2 kHz are less than one and
  // are refused before prepare. The row with 4096 frames at 48 kHz is whole, 16 blocks, and gets
  // as far as prepare, but fails there and is not processed.
  const Row rows[] = {{48000, 300, -ENOSYS, 0},  {48000, 0, -ENOSYS, 0},   {48000, 256, 0, 1},
                      {48000, 512, 0, 2},        {48000, 2048, 0, 8},      {48000, 4096, -ENOSYS, 16},
                      {88200, 256, -ENOSYS, 0},  {88200, 512, 0, 1},       {96000, 1536, 0, 3},
                      {176400, 512, -ENOSYS, 0}, {192000, 1024, 0, 1},     {32000, 768, 0, 3}};
  for (const Row& row : rows) {
    coreDouble().reset();
    // Makes the core write recognisable samples, so both an unwanted write and a missing one
    // become visible.
    coreDouble().script().output = CoreScript::Output::kPattern;
    Vek2Process bridge(true, false, kTag);
    ASSERT_EQ(bridge.configure(row.frames, row.rate, AUDIO_FORMAT_PCM_16_BIT, kStereo, kStereo), -ENODEV);
    coreDouble().clearCalls();
    ZylBufferProvider in, out;
    configureProvider(in, row.frames, AUDIO_FORMAT_PCM_16_BIT, kStereo);
    // At least one frame, so the row with zero input frames still has an output buffer to compare.
    configureProvider(out, std::max(row.frames, 1), AUDIO_FORMAT_PCM_16_BIT, kStereo);
    android::LogCapture capture;
    EXPECT_EQ(bridge.process(&in, &out), row.result) << row.rate << " " << row.frames;
    const auto prepares = coreDouble().callsNamed("vek_cpdp_prepare");
    EXPECT_EQ(prepares.size(), row.blocks != 0 ? 1u : 0u) << row.rate << " " << row.frames;
    if (!prepares.empty()) {
      EXPECT_EQ(prepares[0].scalars[0], row.blocks);
    }
    EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_process").size(), row.result == 0 ? 1u : 0u);
    // The message about the multiple is expected for odd sizes alone; the row with zero frames is
    // refused too, but its log is not checked.
    if (row.blocks == 0 && row.frames != 0) {
      const int block = movra::coreBlockFrames(row.rate);
      EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR,
                         "process() Number of samples " + std::to_string(row.frames) + " is not multiple of " +
                             std::to_string(block)));
    }
    if (row.result != 0) {
      // Nothing written.
      const std::vector<uint8_t> zeros(static_cast<size_t>(out.frames()) * out.frameSize(), 0);
      EXPECT_EQ(std::memcmp(out.data(), zeros.data(), zeros.size()), 0);
    } else {
      const auto* samples = reinterpret_cast<const int16_t*>(out.data());
      // Looks at the right channel of the last frame, index 511 for 256 frames, to show that the
      // output was filled to its end.
      EXPECT_EQ(samples[2 * (row.frames - 1) + 1], vek::test::patternSample(1, static_cast<uint32_t>(row.frames - 1)));
    }
  }
}

TEST_F(Bridge, PreparesWithTheInputDescriptionAndFormatWord) {
  auto bridge = openBridge();
  ASSERT_EQ(bridge->configure(512, 48000, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_5POINT1POINT2, k51), 0);
  coreDouble().clearCalls();
  ZylBufferProvider in, out;
  configureProvider(in, 512, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_5POINT1POINT2);
  configureProvider(out, 512, AUDIO_FORMAT_PCM_FLOAT, k51);
  ASSERT_EQ(bridge->process(&in, &out), 0);
  const CoreCall prepare = coreDouble().callsNamed("vek_cpdp_prepare").at(0);
  // The leading 2 is the block count, 512 frames divided by 256.
  EXPECT_EQ(prepare.scalars, (std::vector<int64_t>{2, 8, 8, 7, 0x2158}));
  // PCM input comes with none of the optional arrays, so the four of them are null.
  EXPECT_EQ(prepare.arrays, (std::vector<CoreArray>{kNull, kNull, kNull, kNull}));
  // The loop below indexes eight pointers, one for each channel of 5.1.2. They must be the
  // provider's own channel pointers, which shows that the input is not copied on its way to the
  // core.
  ASSERT_EQ(prepare.addresses.size(), 8u);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(prepare.addresses[c], in.channelData()[c]);
  const CoreCall process = coreDouble().callsNamed("vek_cpdp_process").at(0);
  EXPECT_EQ(process.scalars, (std::vector<int64_t>{6, 6, 7}));
  // The six output pointers come first and the scratch memory follows at index 6.
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(process.addresses[c], out.channelData()[c]);
  EXPECT_NE(process.addresses[6], nullptr);  // the scratch
}

TEST_F(Bridge, DoesNotProcessWhenThePreparedChannelsDiffer) {
  // The answer 6 disagrees with a stereo output. The answer 0 is paired with an output configured
  // from an empty mask, so zero channels must be refused in their own right.
  for (uint32_t answer : {6u, 0u}) {
    auto bridge = openBridge();
    coreDouble().script().prepareChannels = answer;
    coreDouble().script().output = CoreScript::Output::kPattern;
    ZylBufferProvider in, out;
    configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
    configureProvider(out, 256, AUDIO_FORMAT_PCM_16_BIT, answer == 0 ? 0 : kStereo);
    android::LogCapture capture;
    EXPECT_EQ(bridge->process(&in, &out), -ENOSYS);
    // Prepare is the last call made: process must not run with a channel count that the output was
    // not laid out for.
    EXPECT_EQ(coreDouble().names(), (std::vector<std::string>{"vek_cpdp_prepare"}));
    EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR,
                       "process vek_cpdp_prepare failed! nChannels " + std::to_string(answer) + ", expected " +
                           std::to_string(out.channels())));
  }
}

// Stereo in, 7.1.4 out: prepare answers 12, and only a 12-channel output is processed.
TEST_F(Bridge, ProcessesStereoInto714OnlyWithTwelveOutputChannels) {
  auto bridge = openBridge();
  ASSERT_EQ(bridge->configure(256, 48000, AUDIO_FORMAT_PCM_16_BIT, kStereo, k714), 0);
  ZylBufferProvider in, out12, out2;
  configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  configureProvider(out12, 256, AUDIO_FORMAT_PCM_16_BIT, k714);
  configureProvider(out2, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  // The narrow output is tried first, so the success that follows also shows that a refusal leaves
  // the bridge usable.
  EXPECT_EQ(bridge->process(&in, &out2), -ENOSYS);
  EXPECT_EQ(bridge->process(&in, &out12), 0);
}

TEST_F(Bridge, HandsTheCustomProfilesOfProcessQmfToTheCore) {
  auto bridge = openBridge();
  ZylBufferProvider out;
  configureProvider(out, 512, AUDIO_FORMAT_PCM_FLOAT, kStereo);
  clvec_buffer bands{};
  bands.channels = 2;
  bands.slots = 8;
  // The table is used for 0 to 5. The values -1 and 6 lie just outside and must reach the core as
  // a null array instead of an out-of-range read.
  for (int profile : {-1, 0, 3, 5, 6}) {
    coreDouble().clearCalls();
    EXPECT_EQ(bridge->processQmf(&bands, &out, profile), 0) << profile;
    const CoreCall prepare = coreDouble().callsNamed("vek_cpdp_prepare_cqmf").at(0);
    EXPECT_EQ(prepare.scalars, (std::vector<int64_t>{2, 8, 0x22}));
    if (profile < 0 || profile > 5) {
      EXPECT_EQ(prepare.arrays[2], kNull) << profile;
    } else {
      const auto& words = Vek2Process::kDrcProfileTable[profile];
      // The words are widened to 64 bits because the double records array values in that type.
      EXPECT_EQ(prepare.arrays[2], arrayOf(std::vector<int64_t>(words.begin(), words.end()))) << profile;
    }
    EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_process").size(), 1u);
  }
  ZylBufferProvider out300;
  // 300 is no multiple of the 256-frame block, so the QMF path has the same whole-block rule as
  // process().
  configureProvider(out300, 300, AUDIO_FORMAT_PCM_FLOAT, kStereo);
  EXPECT_EQ(bridge->processQmf(&bands, &out300, 0), -ENOSYS);
  coreDouble().script().prepareChannels = 6;
  coreDouble().clearCalls();
  // A channel mismatch gives -EINVAL here, where process() answers -ENOSYS for the same condition.
  EXPECT_EQ(bridge->processQmf(&bands, &out, 0), -EINVAL);
  EXPECT_TRUE(coreDouble().callsNamed("vek_cpdp_process").empty());
}

// 8.24 reaches the core at full scale and comes back shifted: through a
// core that echoes its input, words in [-2^24, 2^24) return unchanged and the
// rest saturate; 32-bit PCM passes unchanged.
TEST_F(Bridge, Scales824AroundTheCore) {
  // The list surrounds the limits of the range: (1 << 24) - 1 and -(1 << 24) are the last words
  // that survive, and their neighbours are the first that saturate.
  const std::vector<int32_t> words = {0,        1,         -1,        (1 << 24) - 1, -(1 << 24),
                                      1 << 24,  -(1 << 24) - 1, 123456, -7654321, INT32_MAX,
                                      INT32_MIN, 1 << 30,  -(1 << 30), 0x00ABCDEF,  -0x00ABCDEF};
  for (audio_format_t format : {AUDIO_FORMAT_PCM_8_24_BIT, AUDIO_FORMAT_PCM_32_BIT}) {
    coreDouble().reset();
    coreDouble().script().output = CoreScript::Output::kEcho;
    Vek2Process bridge(true, false, kTag);
    ASSERT_EQ(bridge.configure(256, 48000, format, kStereo, kStereo), -ENODEV);
    ZylBufferProvider in, out;
    configureProvider(in, 256, format, kStereo);
    configureProvider(out, 256, format, kStereo);
    auto* samples = reinterpret_cast<int32_t*>(in.data());
    // 15 words repeat over 512 samples. As 15 is odd, each word lands in both the left and the
    // right channel.
    for (size_t i = 0; i < 512; ++i) samples[i] = words[i % words.size()];
    ASSERT_EQ(bridge.process(&in, &out), 0);
    const CoreCall process = coreDouble().callsNamed("vek_cpdp_process").at(0);
    ASSERT_EQ(process.arrays.size(), 2u);
    const auto* result = reinterpret_cast<const int32_t*>(out.data());
    for (size_t i = 0; i < 512; ++i) {
      // 64 bits are needed because 128 * x exceeds 32 bits for the larger words before it is
      // clamped.
      const int64_t x = words[i % words.size()];
      // 8.24 has its unit at 2^24, so a factor of 128 moves it to 2^31. The word 1 << 24 becomes
      // 2^31, is clamped to INT32_MAX, and comes back as 2^24 - 1.
      const int64_t seen = format == AUDIO_FORMAT_PCM_8_24_BIT ? std::clamp<int64_t>(128 * x, INT32_MIN, INT32_MAX) : x;
      const int64_t back = format == AUDIO_FORMAT_PCM_8_24_BIT ? std::clamp<int64_t>(x, -(1 << 24), (1 << 24) - 1) : x;
      // Samples are interleaved while the double records one array per channel: sample 5 is frame
      // 2 of channel 1.
      EXPECT_EQ(process.arrays[i % 2].values[i / 2], seen) << format << " sample " << i;
      EXPECT_EQ(result[i], back) << format << " sample " << i;
    }
  }
}

}  // namespace

namespace {

TEST_F(Bridge, LogsTheSteeringWeightsWhenThePropertyAsks) {
  auto bridge = openBridge();
  ZylBufferProvider in, out;
  configureProvider(in, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  configureProvider(out, 256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  // logged() compares the whole text, so the long runs of spaces inside these literals belong to
  // the expected message.
  const std::string line =
      "process(): MI Metadata - volume_leveler_weight = 1.000000, intelligent_equalizer_weight = 1.000000,         "
      "      dialog_enhancer_speech_confidence = 0.000000, surround_compressor_music_confidence = 0.000000,        "
      "       adaptive_virtualizer_amount = 1.000000";
  // One bridge serves the three values, so the property must take effect on a running bridge. The
  // value 1 turns the line on, and the empty value at the end leaves it off again.
  for (const char* value : {"0", "1", ""}) {
    ASSERT_EQ(property_set("vendor.movra.mi.metadata.log", value), 0);
    // A new capture per value keeps the line logged for 1 from being found in the next round.
    android::LogCapture capture;
    ASSERT_EQ(bridge->process(&in, &out), 0);
    EXPECT_EQ(logged(capture, ANDROID_LOG_DEBUG, line), std::string(value) == "1") << value;
  }
  // The full-scale 32-bit value is what the message prints as 1.000000.
  EXPECT_EQ(bridge->miMetadata().leveler_weight, 0x7fffffff);
}

}  // namespace
