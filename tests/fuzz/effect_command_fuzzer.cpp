// libFuzzer target of the effect's command dispatch, over the whole effect
// layer and the processing core: one instance per input, created through the
// library record, driven by a sequence of commands and process calls.
//
// Input (tests/fuzz/effect_command_seeds.py writes the seed corpus):
//   byte 0: setup. Bit 0: a parameter service is reachable; bits 1-3 set its
//           global keys PCCD, AEDG and OKEV; bit 4 stores a `dom` for the
//           speaker in it.
//   then operations until the input ends:
//     op < 0xE0: a command. u8 code (0x80 and above: proprietary code
//                0x10000 + the low 7 bits), u8 flags (bit 0 null command data,
//                bit 1 null reply data, bit 2 null reply size), u16 command
//                size, u16 reply capacity (little-endian), then up to command
//                size bytes of command data (zeros after the input's end); a
//                configuration's frame counts are taken modulo 65537.
//     op >= 0xE0: a process call of u16 frames (modulo 4097) with buffers of
//                exactly that many frames of the stored input and output
//                layouts and format (of the last configuration the effect
//                accepted); bit 0 of op passes one buffer as both.
// Every buffer is a heap allocation of exactly its size, so AddressSanitizer
// reports any access outside it. Checked: *replySize never exceeds the
// capacity and is unchanged after a failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cutils/properties.h"
#include "fydservice/ScriptableFyd.h"
#include "hardware/audio_effect.h"

extern "C" audio_effect_library_t AELI;

namespace {

constexpr effect_uuid_t kEffectUuid = {0xc7e21b94, 0x6d30, 0x4a85, 0xb2f7, {0x81, 0xd0, 0x4e, 0x6a, 0x3c, 0x95}};
constexpr uint32_t kMaxFrames = 4096;
constexpr size_t kMaxConfigFrames = 65536;

void require(bool condition) {
  if (!condition) std::abort();
}

int32_t code4(const char (&c)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
                              static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[3]) << 24);
}

// A forward reader of the input; reads past its end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  // Fills [to, to + n) with the next bytes, zeros after the input's end.
  void bytes(uint8_t* to, size_t n) {
    const size_t have = std::min(n, size_ - std::min(at_, size_));
    if (have != 0) std::memcpy(to, data_ + at_, have);
    std::memset(to + have, 0, n - have);
    at_ += have;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A heap block of exactly `size` bytes (none for 0).
std::unique_ptr<uint8_t[]> exactBlock(size_t size) {
  return size != 0 ? std::unique_ptr<uint8_t[]>(new uint8_t[size]) : nullptr;
}

uint32_t channelsOf(audio_channel_mask_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask & 0x3FFFFFFFu)); }

uint32_t sampleBytes(uint8_t format) { return format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4; }

// The layouts and format of the last configuration the effect accepted.
struct Stored {
  audio_channel_mask_t in = AUDIO_CHANNEL_OUT_STEREO;
  audio_channel_mask_t out = AUDIO_CHANNEL_OUT_STEREO;
  uint8_t format = AUDIO_FORMAT_PCM_16_BIT;
};

// A configuration's frame counts size the chain's buffers; counts beyond
// what a device plays would only test the allocator against the fuzzer's
// memory limit, so they are taken modulo kMaxConfigFrames + 1.
void boundFrameCounts(uint8_t* config) {
  for (size_t at : {offsetof(effect_config_t, inputCfg), offsetof(effect_config_t, outputCfg)}) {
    size_t frames;
    std::memcpy(&frames, config + at + offsetof(buffer_config_t, buffer.frameCount), sizeof frames);
    frames %= kMaxConfigFrames + 1;
    std::memcpy(config + at + offsetof(buffer_config_t, buffer.frameCount), &frames, sizeof frames);
  }
}

void command(effect_handle_t handle, Input& input, Stored& stored) {
  const uint8_t rawCode = input.byte();
  const uint32_t code = rawCode >= 0x80 ? 0x10000u + (rawCode & 0x7Fu) : rawCode;
  const uint8_t flags = input.byte();
  const uint16_t cmdSize = input.u16();
  const uint16_t capacity = input.u16();
  auto cmd = exactBlock(cmdSize);
  if (cmd != nullptr) input.bytes(cmd.get(), cmdSize);
  if (code == EFFECT_CMD_SET_CONFIG && cmdSize >= sizeof(effect_config_t)) boundFrameCounts(cmd.get());
  auto reply = exactBlock(capacity);
  if (reply != nullptr) std::memset(reply.get(), 0xA5, capacity);
  uint32_t replySize = capacity;
  uint32_t* replySizeArg = (flags & 4) != 0 ? nullptr : &replySize;
  void* cmdArg = (flags & 1) != 0 ? nullptr : cmd.get();
  void* replyArg = (flags & 2) != 0 ? nullptr : reply.get();
  const int32_t result = (*handle)->command(handle, code, cmdSize, cmdArg, replySizeArg, replyArg);
  require(replySize <= capacity);
  if (result != 0) require(replySize == capacity);
  // A configuration the effect took is what later process calls are sized for.
  int32_t word = -1;
  if (code == EFFECT_CMD_SET_CONFIG && result == 0 && replyArg != nullptr && replySize == 4 && cmdArg != nullptr) {
    std::memcpy(&word, reply.get(), sizeof word);
    if (word == 0) {
      effect_config_t config;
      std::memcpy(&config, cmd.get(), sizeof config);
      stored = {config.inputCfg.channels, config.outputCfg.channels, config.inputCfg.format};
    }
  }
}

void process(effect_handle_t handle, Input& input, Stored& stored, bool shared) {
  const uint32_t frames = input.u16() % (kMaxFrames + 1);
  const size_t bytes = sampleBytes(stored.format);
  const size_t inBytes = frames * channelsOf(stored.in) * bytes;
  const size_t outBytes = frames * channelsOf(stored.out) * bytes;
  auto in = exactBlock(shared ? std::max(inBytes, outBytes) : inBytes);
  auto out = shared ? nullptr : exactBlock(outBytes);
  if (in != nullptr) input.bytes(in.get(), inBytes);
  if (out != nullptr) std::memset(out.get(), 0, outBytes);
  audio_buffer_t inBuffer{frames, {in.get()}};
  audio_buffer_t outBuffer{frames, {shared ? in.get() : out.get()}};
  (*handle)->process(handle, &inBuffer, &outBuffer);
}

android::sp<fydservice::ScriptableFyd> startService(uint8_t setup) {
  if ((setup & 1) == 0) return nullptr;
  android::sp<fydservice::ScriptableFyd> service = new fydservice::ScriptableFyd();
  service->setGlobal(code4("PCCD"), (setup >> 1) & 1);
  service->setGlobal(code4("AEDG"), (setup >> 2) & 1);
  service->setGlobal(code4("OKEV"), (setup >> 3) & 1);
  if ((setup & 16) != 0) service->storeParams({{AUDIO_DEVICE_OUT_SPEAKER, code4("dom\0"), {1, 0, 1}}});
  service->setDiscoverable(true);
  return service;
}

}  // namespace

// Errors only: the effect layer's other messages would slow every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  property_set("persist.vendor.movra.loglevel", "0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const uint8_t setup = input.byte();
  android::sp<fydservice::ScriptableFyd> service = startService(setup);
  effect_handle_t handle = nullptr;
  require(AELI.create_effect(&kEffectUuid, 0, 1, &handle) == 0 && handle != nullptr);
  Stored stored;
  while (!input.empty()) {
    const uint8_t op = input.byte();
    if (op < 0xE0)
      command(handle, input, stored);
    else
      process(handle, input, stored, (op & 1) != 0);
  }
  require(AELI.release_effect(handle) == 0);
  if (service != nullptr) {
    service->setDiscoverable(false);
    service->waitIdle();
  }
  return 0;
}
