// The library entry: the record, the descriptor, create and release, and the
// command dispatch as the framework drives it, each command with exact,
// short, missing and oversize buffers against its result, the reply size and
// the reply word, and what reached the context.
#include "entry/zyl_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/effect_context.h"
#include "recording_effect.h"

// Drives the effect library's C entry points with a recording context and compares the results,
// the replies and the calls that got through. A command test puts a CommandContext into a
// hand-built handle, sends one command and then reads the reply and the EffectLog, which the
// context and its effect object share, so the order between their calls shows too. The log is
// declared before the context in these tests, since the context keeps a pointer to it. The library
// tests compare the descriptor with fixed bytes and pair each successful create with a release.
extern "C" audio_effect_library_t AELI;

namespace {

using movra::ZylEffect;
using vek::test::EffectCall;
using vek::test::EffectLog;
using vek::test::RecordingEffect;

constexpr int32_t kIoId = 33;
// runCase replaces this with the case's capacity, so a case that leaves it expects its size back:
// a refused 3-byte INIT still reads 3. A command that answers without data has to state 0
// explicitly.
constexpr uint32_t kUnchanged = 0xFFFFFFFFu;  // the reply size given in, when expected back

// A context whose own operations are recorded ("ctx." calls) beside what the
// base passes to the effect object.
class CommandContext : public movra::EffectContext {
 public:
  // The effect object writes to the same log as the overrides below, so calls the base class
  // forwards and calls caught here form one sequence.
  explicit CommandContext(EffectLog* log) : EffectContext(new RecordingEffect(log)), mLog(log) {}

  // The failure status belongs in the reply word, while the command itself returns 0. The INIT
  // cases also expect setIoHandle after this, so a failed init does not end the command.
  int init() override {
    mLog->add({"ctx.init"});
    return -ENOSYS;
  }
  // The overrides answer with different non-zero numbers (5 here, then 6, 7 and 9), so a status
  // that is dropped, or taken from another operation, fails the comparison.
  int setConfig(effect_config_s* next) override {
    mLog->add({"ctx.setConfig", 0, static_cast<int32_t>(next->inputCfg.samplingRate)});
    return 5;
  }
  // Logs the value size and, if at least four bytes came, the first word: a 4-byte value of 1
  // gives {4, 1}, an empty one {0}. The size test keeps an empty value's pointer from being read.
  int setParam(int32_t id, uint32_t size, void* data) override {
    std::vector<int32_t> seen = {static_cast<int32_t>(size)};
    if (size >= 4) {
      int32_t first;
      std::memcpy(&first, data, sizeof first);
      seen.push_back(first);
    }
    mLog->add({"ctx.setParam", 0, id, seen});
    return 6;
  }
  // The size is the room offered on entry and the bytes reported on return, so it is logged before
  // it is overwritten.
  int getParam(int32_t id, uint32_t* size, void* data) override {
    mLog->add({"ctx.getParam", 0, id, {static_cast<int32_t>(*size)}});
    // Never writes beyond the offered room: an offer of 24 yields the 8 bytes of getBytes, an
    // offer of 4 only the first four.
    const uint32_t n = std::min<uint32_t>(*size, static_cast<uint32_t>(getBytes.size()));
    if (n != 0) std::memcpy(data, getBytes.data(), n);
    *size = getReports != 0 ? getReports : n;
    return 7;
  }
  void setDevice(audio_devices_t device) override { mLog->add({"ctx.setDevice", device}); }
  // Reads all the words it was told of, so a count larger than the command data would read outside
  // the exact-size block that runCase allocates.
  int setVolume(int32_t count, const uint32_t* volumes) override {
    mLog->add({"ctx.setVolume", 0, count,
               std::vector<int32_t>(reinterpret_cast<const int32_t*>(volumes), reinterpret_cast<const int32_t*>(volumes) + count)});
    return 0;
  }
  int process(audio_buffer_s*, audio_buffer_s*) override {
    mLog->add({"ctx.process"});
    return 9;
  }
  bool connectMovraService() override { return false; }

  // Eight different values, so a value area that starts at the wrong offset does not compare
  // equal.
  std::vector<uint8_t> getBytes = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t getReports = 0;  // non-zero: the size getParam reports instead of what it wrote

 private:
  EffectLog* mLog;
};

// Lays the values out as consecutive 32-bit words in the machine's byte order, as a caller on the
// same device would: five values become 20 bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  size_t i = 0;
  for (uint32_t v : values) std::memcpy(bytes.data() + 4 * i++, &v, 4);
  return bytes;
}

// The filler is non-zero, so trailing bytes taken for part of the command would not pass as zero
// fields.
std::vector<uint8_t> withTail(std::vector<uint8_t> bytes, size_t extra) {
  bytes.resize(bytes.size() + extra, 0xEE);
  return bytes;
}

// Only the sampling rate is set, because that is the one field the context logs. The full record
// is 112 bytes here, which makes 111 the longest size that must be refused.
std::vector<uint8_t> configBytes() {
  effect_config_s c{};
  c.inputCfg.samplingRate = 44100;
  std::vector<uint8_t> bytes(sizeof c);
  std::memcpy(bytes.data(), &c, sizeof c);
  return bytes;
}

// The table fills these fields by position, so a new field in the middle shifts the meaning of
// every later value in each row.
struct Case {
  const char* name;
  uint32_t code;
  std::vector<uint8_t> cmd;
  uint32_t capacity;
  // Lets a case claim fewer bytes than it supplies, such as 111 of 112. The refusal then has to
  // come from the stated size, as the data itself is complete.
  std::optional<uint32_t> cmdSize = std::nullopt;  // else cmd.size()
  bool nullCmd = false, nullReply = false, nullReplySize = false;
  int32_t result = 0;
  uint32_t replySize = kUnchanged;
  // Set only where the reply holds at least four bytes, because runCase reads the word without
  // checking the capacity. Left empty, the reply's content is not compared.
  std::optional<int32_t> replyWord = std::nullopt;  // the first reply word
  std::vector<EffectCall> calls = {};
};

void runCase(const Case& k, CommandContext* context = nullptr) {
  SCOPED_TRACE(k.name);
  EffectLog log;
  std::unique_ptr<CommandContext> owned;
  if (context == nullptr) {
    owned = std::make_unique<CommandContext>(&log);
    context = owned.get();
  }
  // Built by hand instead of by create, so that the command meets the recording context. The cast
  // below depends on the interface pointer being the handle's first member, which is what an
  // effect_handle_t points at.
  ZylEffect::Handle handle{&ZylEffect::kInterface, context, kIoId};
  // Exact-size heap copies, so that any access outside them is reported.
  std::unique_ptr<uint8_t[]> cmd(k.cmd.empty() ? nullptr : new uint8_t[k.cmd.size()]);
  if (!k.cmd.empty()) std::memcpy(cmd.get(), k.cmd.data(), k.cmd.size());
  // A capacity of 0 also means a null reply pointer, so the "no reply" cases test both at once.
  std::unique_ptr<uint8_t[]> reply(k.capacity == 0 ? nullptr : new uint8_t[k.capacity]);
  // The pattern keeps an unwritten reply from looking like a status of 0, which ENABLE, DISABLE
  // and OFFLOAD expect.
  if (k.capacity != 0) std::memset(reply.get(), 0xA5, k.capacity);
  uint32_t replySize = k.capacity;
  // A null pointer flag leaves the stated size as it is, so "no command data" passes null with a
  // size that would otherwise be accepted. Only the pointer can then cause the refusal.
  const int32_t result = ZylEffect::effectCommand(
      reinterpret_cast<effect_handle_t>(&handle), k.code, k.cmdSize.value_or(static_cast<uint32_t>(k.cmd.size())),
      k.nullCmd ? nullptr : cmd.get(), k.nullReplySize ? nullptr : &replySize, k.nullReply ? nullptr : reply.get());
  EXPECT_EQ(result, k.result);
  if (!k.nullReplySize) {
    EXPECT_EQ(replySize, k.replySize == kUnchanged ? k.capacity : k.replySize);
  }
  if (k.replyWord) {
    int32_t word;
    std::memcpy(&word, reply.get(), sizeof word);
    EXPECT_EQ(word, *k.replyWord);
  }
  // Copied before the context is destroyed, so that whatever its destruction logs stays out of the
  // comparison.
  std::vector<EffectCall> calls = log.calls();
  if (owned != nullptr) owned.reset();  // its destruction is not the command's
  calls.erase(std::remove_if(calls.begin(), calls.end(), [](const EffectCall& c) { return c.name == "destroyed"; }),
              calls.end());
  // Compares the whole sequence. Refused cases leave k.calls empty, so a command that returned
  // -EINVAL after already reaching the context or the effect fails here.
  EXPECT_EQ(calls, k.calls);
}

TEST(EffectCommand, EachCommandChecksItsSizesAndRepliesInPlace) {
  const std::vector<uint8_t> config = configBytes();
  // The words are status, parameter size, value size, identifier and value. The context should
  // therefore see identifier 18 with a 4-byte value of 1.
  const std::vector<uint8_t> bypassParam = words({0, 4, 4, 18, 1});
  // The io handle starts at byte 4, after the flag and its padding, so setIoHandle is expected to
  // get 9 and seven bytes are too few.
  const std::vector<uint8_t> offload = {2, 0, 0, 0, 9, 0, 0, 0};  // any non-zero flag byte is true
  const EffectCall init{"ctx.init"}, ioHandle{"setIoHandle", 0, kIoId};
  // For GET_PARAM the room offered is the capacity less the 16-byte head, whatever value size the
  // command states: 24 offers 8 despite the 99. With 40 it offers 24, the context writes 8 and the
  // reply shrinks to 24. In the wrapping SET_PARAM case 0xFFFFFFFC + 4 is 0 in 32 bits, so a check
  // on that sum would let it through. SET_VOLUME counts whole words, so 6 bytes give one.
  const Case cases[] = {
      {"INIT", EFFECT_CMD_INIT, {}, 4, {}, false, false, false, 0, 4, -ENOSYS, {init, ioHandle}},
      {"INIT, larger reply", EFFECT_CMD_INIT, {}, 9, {}, false, false, false, 0, 4, -ENOSYS, {init, ioHandle}},
      {"INIT, 3-byte reply", EFFECT_CMD_INIT, {}, 3, {}, false, false, false, -EINVAL},
      {"INIT, no reply data", EFFECT_CMD_INIT, {}, 4, {}, false, true, false, -EINVAL},
      {"INIT, no reply size", EFFECT_CMD_INIT, {}, 4, {}, false, false, true, -EINVAL},
      {"SET_CONFIG", EFFECT_CMD_SET_CONFIG, config, 4, {}, false, false, false, 0, 4, 5,
       {{"ctx.setConfig", 0, 44100}}},
      {"SET_CONFIG, larger command", EFFECT_CMD_SET_CONFIG, withTail(config, 8), 4, {}, false, false, false, 0, 4, 5,
       {{"ctx.setConfig", 0, 44100}}},
      {"SET_CONFIG, 111 bytes", EFFECT_CMD_SET_CONFIG, config, 4, 111u, false, false, false, -EINVAL},
      {"SET_CONFIG, no command data", EFFECT_CMD_SET_CONFIG, config, 4, {}, true, false, false, -EINVAL},
      {"SET_CONFIG, no reply", EFFECT_CMD_SET_CONFIG, config, 0, {}, false, false, false, -EINVAL},
      {"RESET, not configured", EFFECT_CMD_RESET, {}, 0, {}, false, false, false, 0, 0},
      {"RESET, with a reply buffer", EFFECT_CMD_RESET, {}, 8, {}, false, false, false, 0, 0},
      {"RESET, no reply size", EFFECT_CMD_RESET, {}, 0, {}, false, false, true, 0},
      {"ENABLE", EFFECT_CMD_ENABLE, {}, 4, {}, false, false, false, 0, 4, 0, {{"setEnabled", 0, 1}}},
      {"ENABLE, no reply", EFFECT_CMD_ENABLE, {}, 0, {}, false, false, false, -EINVAL},
      {"DISABLE", EFFECT_CMD_DISABLE, {}, 4, {}, false, false, false, 0, 4, 0, {{"setEnabled", 0, 0}}},
      {"DISABLE, 2-byte reply", EFFECT_CMD_DISABLE, {}, 2, {}, false, false, false, -EINVAL},
      {"SET_PARAM", EFFECT_CMD_SET_PARAM, bypassParam, 4, {}, false, false, false, 0, 4, 6,
       {{"ctx.setParam", 0, 18, {4, 1}}}},
      {"SET_PARAM, empty value", EFFECT_CMD_SET_PARAM, words({0, 4, 0, 19}), 4, {}, false, false, false, 0, 4, 6,
       {{"ctx.setParam", 0, 19, {0}}}},
      {"SET_PARAM, trailing bytes", EFFECT_CMD_SET_PARAM, withTail(bypassParam, 3), 4, {}, false, false, false, 0, 4, 6,
       {{"ctx.setParam", 0, 18, {4, 1}}}},
      {"SET_PARAM, psize 8", EFFECT_CMD_SET_PARAM, words({0, 8, 4, 18, 0, 1}), 4, {}, false, false, false, -EINVAL},
      {"SET_PARAM, value short", EFFECT_CMD_SET_PARAM, words({0, 4, 8, 18, 1}), 4, {}, false, false, false, -EINVAL},
      {"SET_PARAM, vsize + 4 wraps", EFFECT_CMD_SET_PARAM, words({0, 4, 0xFFFFFFFCu, 18, 1}), 4, {}, false, false,
       false, -EINVAL},
      {"SET_PARAM, vsize negative", EFFECT_CMD_SET_PARAM, words({0, 4, 0x80000000u, 18, 1}), 4, {}, false, false,
       false, -EINVAL},
      {"SET_PARAM, 11-byte header", EFFECT_CMD_SET_PARAM, words({0, 4, 0}), 4, 11u, false, false, false, -EINVAL},
      {"SET_PARAM, no identifier", EFFECT_CMD_SET_PARAM, words({0, 4, 0}), 4, {}, false, false, false, -EINVAL},
      {"SET_PARAM, no reply", EFFECT_CMD_SET_PARAM, bypassParam, 0, {}, false, false, false, -EINVAL},
      {"SET_PARAM, no command data", EFFECT_CMD_SET_PARAM, bypassParam, 4, {}, true, false, false, -EINVAL},
      {"GET_PARAM, value area of 8", EFFECT_CMD_GET_PARAM, words({0, 4, 99, 3}), 24, {}, false, false, false, 0, 24,
       7, {{"ctx.getParam", 0, 3, {8}}}},
      {"GET_PARAM, value area of 0", EFFECT_CMD_GET_PARAM, words({0, 4, 0, 3}), 16, {}, false, false, false, 0, 16,
       7, {{"ctx.getParam", 0, 3, {0}}}},
      {"GET_PARAM, larger reply", EFFECT_CMD_GET_PARAM, words({0, 4, 0, 0x10006}), 40, {}, false, false, false, 0,
       24, 7, {{"ctx.getParam", 0, 0x10006, {24}}}},
      {"GET_PARAM, psize 8", EFFECT_CMD_GET_PARAM, words({0, 8, 0, 3, 0}), 24, {}, false, false, false, -EINVAL},
      {"GET_PARAM, no identifier", EFFECT_CMD_GET_PARAM, words({0, 4, 0}), 24, {}, false, false, false, -EINVAL},
      {"GET_PARAM, 15-byte reply", EFFECT_CMD_GET_PARAM, words({0, 4, 0, 3}), 15, {}, false, false, false, -EINVAL},
      {"GET_PARAM, no reply size", EFFECT_CMD_GET_PARAM, words({0, 4, 0, 3}), 24, {}, false, false, true, -EINVAL},
      {"SET_DEVICE", EFFECT_CMD_SET_DEVICE, words({8}), 0, {}, false, false, false, 0, 0, {}, {{"ctx.setDevice", 8}}},
      {"SET_DEVICE, with a reply buffer", EFFECT_CMD_SET_DEVICE, words({8}), 8, {}, false, false, false, 0, 0, {},
       {{"ctx.setDevice", 8}}},
      {"SET_DEVICE, 3 bytes", EFFECT_CMD_SET_DEVICE, words({8}), 0, 3u, false, false, false, -EINVAL},
      {"SET_DEVICE, no command data", EFFECT_CMD_SET_DEVICE, words({8}), 0, {}, true, false, false, -EINVAL},
      {"SET_VOLUME, one", EFFECT_CMD_SET_VOLUME, words({1u << 24}), 0, {}, false, false, false, 0, 0, {},
       {{"ctx.setVolume", 0, 1, {1 << 24}}}},
      {"SET_VOLUME, two", EFFECT_CMD_SET_VOLUME, words({1, 2}), 0, {}, false, false, false, 0, 0, {},
       {{"ctx.setVolume", 0, 2, {1, 2}}}},
      {"SET_VOLUME, 6 bytes", EFFECT_CMD_SET_VOLUME, words({3, 4}), 0, 6u, false, false, false, 0, 0, {},
       {{"ctx.setVolume", 0, 1, {3}}}},
      {"SET_VOLUME, 0 bytes", EFFECT_CMD_SET_VOLUME, {}, 0, {}, false, false, false, -EINVAL},
      {"SET_VOLUME, 3 bytes", EFFECT_CMD_SET_VOLUME, words({1}), 0, 3u, false, false, false, -EINVAL},
      {"SET_VOLUME, no command data", EFFECT_CMD_SET_VOLUME, words({1, 2}), 0, {}, true, false, false, -EINVAL},
      {"SET_AUDIO_MODE", EFFECT_CMD_SET_AUDIO_MODE, words({2}), 0, {}, false, false, false, 0, 0, {},
       {{"setAudioMode", 0, 2}}},
      {"SET_AUDIO_MODE, 3 bytes", EFFECT_CMD_SET_AUDIO_MODE, words({2}), 0, 3u, false, false, false, -EINVAL},
      {"SET_AUDIO_MODE, lowest", EFFECT_CMD_SET_AUDIO_MODE, words({static_cast<uint32_t>(AUDIO_MODE_INVALID)}), 0, {},
       false, false, false, 0, 0, {}, {{"setAudioMode", 0, AUDIO_MODE_INVALID}}},
      {"SET_AUDIO_MODE, no mode", EFFECT_CMD_SET_AUDIO_MODE, words({7}), 0, {}, false, false, false, -EINVAL},
      {"SET_AUDIO_MODE, negative", EFFECT_CMD_SET_AUDIO_MODE, words({0xFFFFFFF0u}), 0, {}, false, false, false,
       -EINVAL},
      {"GET_CONFIG, not configured", EFFECT_CMD_GET_CONFIG, {}, 112, {}, false, false, false, -ENOSYS},
      {"GET_CONFIG, 111-byte reply", EFFECT_CMD_GET_CONFIG, {}, 111, {}, false, false, false, -EINVAL},
      {"OFFLOAD", EFFECT_CMD_OFFLOAD, offload, 4, {}, false, false, false, 0, 4, 0, {{"setIoHandle", 0, 9}}},
      {"OFFLOAD, 7 bytes", EFFECT_CMD_OFFLOAD, offload, 4, 7u, false, false, false, -EINVAL},
      {"OFFLOAD, no reply", EFFECT_CMD_OFFLOAD, offload, 0, {}, false, false, false, -EINVAL},
  };
  // Each case gets a new context and log, so none depends on the state an earlier one left.
  for (const Case& k : cases) runCase(k);
}

TEST(EffectCommand, UnknownCodesAreRefusedWithTheReplySizeKept) {
  // The data is a well-formed parameter request with room for its head, so only the code can be
  // the reason for refusal. The list takes in gaps between the handled codes, the first
  // proprietary code and the largest value.
  for (uint32_t code : {6u, 7u, 12u, 13u, 15u, 16u, 17u, 18u, 19u, 21u, 22u, 0x10000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    runCase({"unknown", code, words({0, 4, 0, 3}), 16, {}, false, false, false, -EINVAL});
  }
}

// The context's answer travels in the reply: its status word, the record's
// psize and identifier, and the size it reports, which may not pass the
// value area (the command still answers 0, with only the record's head).
TEST(EffectCommand, GetParamRepliesWithTheFrameworksParameterRecord) {
  struct Row {
    uint32_t capacity;
    uint32_t reports;  // 0: what it wrote
    uint32_t replySize, vsize;
  };
  // Capacity 20 leaves 4 bytes of room, so 4 are written and the reply stays 20. Capacity 28
  // leaves 12, but the context reports 6, which gives 16 + 6 = 22. In the last row 12 is more than
  // the 8 available, so the size falls to 16 while the value size field still says 12.
  for (const Row& r : {Row{24, 0, 24, 8}, Row{20, 0, 20, 4}, Row{28, 6, 22, 6}, Row{24, 12, 16, 12}}) {
    SCOPED_TRACE(r.capacity * 100 + r.reports);
    EffectLog log;
    CommandContext context(&log);
    context.getReports = r.reports;
    ZylEffect::Handle handle{&ZylEffect::kInterface, &context, kIoId};
    std::vector<uint8_t> cmd = words({0, 4, 0, 0x20001});
    std::unique_ptr<uint8_t[]> reply(new uint8_t[r.capacity]);
    uint32_t replySize = r.capacity;
    ASSERT_EQ(ZylEffect::effectCommand(reinterpret_cast<effect_handle_t>(&handle), EFFECT_CMD_GET_PARAM, 16, cmd.data(),
                                       &replySize, reply.get()),
              0);
    EXPECT_EQ(replySize, r.replySize);
    uint32_t head[4];
    std::memcpy(head, reply.get(), sizeof head);
    EXPECT_EQ(head[0], 7u);
    EXPECT_EQ(head[1], 4u);
    EXPECT_EQ(head[2], r.vsize);
    EXPECT_EQ(head[3], 0x20001u);
    // Follows what the context wrote, not what it reported. The last row therefore still finds all
    // 8 bytes behind the head, although its reply size covers only the head.
    const uint32_t written = std::min<uint32_t>(r.capacity - 16, 8);
    EXPECT_EQ(std::memcmp(reply.get() + 16, context.getBytes.data(), written), 0);
  }
}

TEST(EffectCommand, GetConfigAnswersTheStoredConfiguration) {
  EffectLog log;
  CommandContext context(&log);
  effect_config_s stored{};
  stored.inputCfg = stored.outputCfg = {{480, {nullptr}}, 48000, AUDIO_CHANNEL_OUT_STEREO, {}, AUDIO_FORMAT_PCM_16_BIT,
                                        EFFECT_BUFFER_ACCESS_WRITE, EFFECT_CONFIG_ALL};
  // The qualified name skips the override, which would only log the call and return 5. The base
  // version has to run for there to be a configuration to read back.
  ASSERT_EQ(context.EffectContext::setConfig(&stored), 0);
  ZylEffect::Handle handle{&ZylEffect::kInterface, &context, kIoId};
  // One byte more than the record needs, so the reply size must come back reduced to 112 and not
  // merely unchanged.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[113]);
  uint32_t replySize = 113;
  ASSERT_EQ(ZylEffect::effectCommand(reinterpret_cast<effect_handle_t>(&handle), EFFECT_CMD_GET_CONFIG, 0, nullptr,
                                     &replySize, reply.get()),
            0);
  EXPECT_EQ(replySize, 112u);
  EXPECT_EQ(std::memcmp(reply.get(), &stored, sizeof stored), 0);
}

TEST(EffectCommand, NullHandleIsRefused) {
  uint32_t replySize = 4;
  int32_t reply = 0;
  // The command is otherwise valid, with a 4-byte reply, which leaves the null handle as the only
  // ground for -EINVAL.
  EXPECT_EQ(ZylEffect::effectCommand(nullptr, EFFECT_CMD_ENABLE, 0, nullptr, &replySize, &reply), -EINVAL);
  EXPECT_EQ(replySize, 4u);
}

TEST(EffectProcess, NeedsAllThreePointersAndAnswersTheContexts) {
  EffectLog log;
  CommandContext context(&log);
  ZylEffect::Handle h{&ZylEffect::kInterface, &context, kIoId};
  auto* handle = reinterpret_cast<effect_handle_t>(&h);
  audio_buffer_t in{}, out{};
  EXPECT_EQ(ZylEffect::effectProcess(nullptr, &in, &out), -EINVAL);
  EXPECT_EQ(ZylEffect::effectProcess(handle, nullptr, &out), -EINVAL);
  EXPECT_EQ(ZylEffect::effectProcess(handle, &in, nullptr), -EINVAL);
  EXPECT_TRUE(log.calls().empty());
  // Goes through the handle's function table, unlike the direct calls above, so the table's
  // process entry is checked as well.
  EXPECT_EQ((*handle)->process(handle, &in, &out), 9);
  EXPECT_EQ(log.calls(), std::vector<EffectCall>{{"ctx.process"}});
}

// The descriptor, byte for byte, against the framework's layout written out
// here: the UUIDs' fields little-endian, then the version, flags, load,
// memory and the two texts padded with zeros.
std::vector<uint8_t> expectedDescriptor() {
  std::vector<uint8_t> d = {0x71, 0x3e, 0x0c, 0x5a, 0xb8, 0x42, 0x6f, 0x4d, 0x13, 0xa9, 0x2c, 0x7e, 0x9b, 0x04,
                            0xd1, 0xf8, 0x94, 0x1b, 0xe2, 0xc7, 0x30, 0x6d, 0x85, 0x4a, 0xf7, 0xb2, 0x81, 0xd0,
                            0x4e, 0x6a, 0x3c, 0x95, 0x00, 0x00, 0x02, 0x00, 0x88, 0x02, 0x04, 0x00, 0, 0, 0, 0};
  // Two 64-byte text fields follow the first 44 bytes, at 44 and 108, and end at 172. The zeros
  // added here supply both the terminators and the padding of the texts copied next.
  d.resize(172, 0);
  std::memcpy(d.data() + 44, "VEK", 3);
  std::memcpy(d.data() + 108, "Movra", 5);
  return d;
}

TEST(EffectLibrary, DescriptorIsTheRecordByteForByte) {
  const std::vector<uint8_t> expected = expectedDescriptor();
  // Has to stop the test on a mismatch, because the comparison below reads expected.size() bytes
  // from the descriptor.
  ASSERT_EQ(sizeof ZylEffect::kDescriptor, expected.size());
  EXPECT_EQ(std::memcmp(&ZylEffect::kDescriptor, expected.data(), expected.size()), 0);
  effect_descriptor_t byLibrary, byHandle;
  // Filled with a non-zero pattern so that bytes the call leaves unwritten, such as the padding
  // after a text, show up as differences.
  std::memset(&byLibrary, 0x5A, sizeof byLibrary);
  std::memset(&byHandle, 0x5A, sizeof byHandle);
  ASSERT_EQ(AELI.get_descriptor(&ZylEffect::kDescriptor.uuid, &byLibrary), 0);
  EXPECT_EQ(std::memcmp(&byLibrary, expected.data(), expected.size()), 0);
  EffectLog log;
  CommandContext context(&log);
  ZylEffect::Handle h{&ZylEffect::kInterface, &context, kIoId};
  auto* handle = reinterpret_cast<effect_handle_t>(&h);
  ASSERT_EQ((*handle)->get_descriptor(handle, &byHandle), 0);
  EXPECT_EQ(std::memcmp(&byHandle, expected.data(), expected.size()), 0);
  EXPECT_EQ(ZylEffect::effectGetDescriptor(nullptr, &byHandle), -EINVAL);
  EXPECT_EQ(ZylEffect::effectGetDescriptor(handle, nullptr), -EINVAL);
  EXPECT_EQ(ZylEffect::kInterface.process_reverse, nullptr);
}

TEST(EffectLibrary, RecordNamesTheLibraryAndItsEntries) {
  EXPECT_EQ(AELI.tag, 0x41454C54u);
  EXPECT_EQ(AELI.version, 0x00030000u);
  EXPECT_STREQ(AELI.name, "Effect VEK Library");
  EXPECT_STREQ(AELI.implementor, "Movra");
  // Ties the record to the static functions, so tests that call ZylEffect directly exercise the
  // same code as a caller who comes through the record.
  EXPECT_EQ(AELI.create_effect, &ZylEffect::create);
  EXPECT_EQ(AELI.release_effect, &ZylEffect::release);
  EXPECT_EQ(AELI.get_descriptor, &ZylEffect::getDescriptor);
}

// The handle pointer is looked at before the UUID; only the implementation
// UUID, all 16 bytes of it, creates or describes the effect.
TEST(EffectLibrary, CreateAndGetDescriptorTakeOnlyTheImplementationUuid) {
  const effect_uuid_t impl = ZylEffect::kDescriptor.uuid, type = ZylEffect::kDescriptor.type;
  effect_uuid_t lastByte = impl;
  // Flips one bit of the final byte, so a comparison that stopped at 15 bytes would wrongly accept
  // this UUID.
  lastByte.node[5] ^= 1;
  effect_handle_t handle = nullptr;
  effect_descriptor_t d;
  struct Row {
    const effect_uuid_t* uuid;
    bool withHandle;
    int32_t create, describe;
  };
  // The first and third rows show the order of checks: a null UUID gives -EINVAL without a handle
  // pointer but -ENOENT with one. Describing takes no handle, so there a null UUID is -EINVAL and
  // the implementation UUID succeeds in either case.
  for (const Row& r : {Row{nullptr, false, -EINVAL, -EINVAL}, Row{&impl, false, -EINVAL, 0},
                       Row{nullptr, true, -ENOENT, -EINVAL}, Row{&type, true, -ENOENT, -ENOENT},
                       Row{&lastByte, true, -ENOENT, -ENOENT}}) {
    SCOPED_TRACE(std::string(r.uuid == &type ? "type" : r.uuid == &impl ? "impl" : r.uuid ? "last byte" : "null") +
                 (r.withHandle ? " with handle" : " without handle"));
    EXPECT_EQ(ZylEffect::create(r.uuid, 1, 2, r.withHandle ? &handle : nullptr), r.create);
    // A refused create must leave the caller's handle alone, and it stays null through all the
    // rows.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ZylEffect::getDescriptor(r.uuid, &d), r.describe);
  }
  EXPECT_EQ(ZylEffect::getDescriptor(&impl, nullptr), -EINVAL);
  ASSERT_EQ(ZylEffect::create(&impl, 1, kIoId, &handle), 0);
  ASSERT_NE(handle, nullptr);
  const auto* h = reinterpret_cast<const ZylEffect::Handle*>(handle);
  // The handle's first word must be the interface pointer, since callers reach every entry by
  // dereferencing the handle.
  EXPECT_EQ(*handle, &ZylEffect::kInterface);
  EXPECT_NE(h->context, nullptr);
  EXPECT_EQ(h->ioId, kIoId);
  EXPECT_EQ(ZylEffect::release(handle), 0);
  EXPECT_EQ(ZylEffect::release(nullptr), -EINVAL);
}

// Under LeakSanitizer (the sanitizer build) any context, chain or handle left
// behind by a pair is reported when the program ends.
TEST(EffectLibrary, ThousandCreateReleasePairsLeaveNothingBehind) {
  const effect_uuid_t impl = ZylEffect::kDescriptor.uuid;
  for (int i = 0; i < 1000; ++i) {
    // Starts from null in each round, so a create that returned 0 without storing a handle would
    // pass null to release, which answers -EINVAL and ends the test.
    effect_handle_t handle = nullptr;
    ASSERT_EQ(AELI.create_effect(&impl, i, i, &handle), 0);
    ASSERT_EQ(AELI.release_effect(handle), 0);
  }
}

}  // namespace
