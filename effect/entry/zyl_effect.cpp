/*
 * Connects the audio framework's C effect interface to the C++ contexts. The framework finds the
 * AELI record, gets a handle from create, drives the effect through the function table the handle
 * points to, and ends it with release. effectCommand wraps the command and reply areas in two
 * ParserBuffers; the code for a command reserves or copies what it needs from them before it calls
 * the context, so data that is too short is refused with -EINVAL. How far the reply buffer was
 * advanced becomes the reply size given back to the framework.
 */
#include "entry/zyl_effect.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "context/effect_context.h"
#include "context/vek_effect_context.h"
#include "effect_log.h"
#include "vek/export.h"
#include "vekparamstorage/ParserBuffer.h"

namespace movra {

namespace {

constexpr char kTag[] = "ZylZylEffect";

// The reply word and the records copied out of the command data.
constexpr uint64_t kWord = 4;
// The head of the framework's parameter record (effect_param_t).
struct ParamHeader {
  // Carries getParam's result in a reply; the handlers do not read it from a command.
  int32_t status;
  // Bytes taken by the parameter id; the handlers accept only 4.
  uint32_t psize;
  // Bytes of the value that follows the id.
  uint32_t vsize;
};
// effect_param_t ends in an array of no stated length, so its size covers just these three words.
// With a different size here, the id and the value would be looked for at the wrong offset.
static_assert(sizeof(ParamHeader) == sizeof(effect_param_t));
constexpr uint64_t kParamHeader = sizeof(ParamHeader);
constexpr uint64_t kConfigBytes = sizeof(effect_config_s);
constexpr uint64_t kOffloadBytes = sizeof(effect_offload_param_t);

// The bytes reserved by a successful skip(n), or null when fewer than n
// remain. A reservation of 0 bytes may answer null: nothing is accessed then.
uint8_t* reserve(ParserBuffer& buffer, uint64_t n) {
  if (!buffer.skip(n)) return nullptr;
  // After the skip, position is already past the reserved bytes, so their start lies n back: from
  // position 12, skipping 4 moves to 16 and the result points at byte 12.
  return buffer.data != nullptr ? buffer.data + (buffer.position - n) : nullptr;
}

// Copies the next sizeof(T) bytes into *out (framework data need not be
// aligned for T).
template <class T>
bool take(ParserBuffer& buffer, T* out) {
  const uint8_t* at = reserve(buffer, sizeof(T));
  // A failed take leaves *out unwritten, so callers must return before using it.
  if (at == nullptr) return false;
  std::memcpy(out, at, sizeof(T));
  return true;
}

// Copied as bytes because the reply area need not be aligned for an int32_t.
void putWord(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

// The -EINVAL becomes the result of the command itself, unlike a context's error, which most
// handlers put into the reply.
int invalidData(const char* handler) {
  logError(kTag, "%s() Invalid command data", handler);
  return -EINVAL;
}

bool isImplementationUuid(const audio_uuid_s* uuid) {
  return uuid != nullptr && std::memcmp(uuid, &ZylEffect::kDescriptor.uuid, sizeof *uuid) == 0;
}

// The printf arguments of a UUID in its usual text form.
#define UUID_FORMAT "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X"
// The argument is repeated for each field, so it should be a plain pointer without side effects.
#define UUID_ARGS(u)                                                                                          \
  (u)->timeLow, (u)->timeMid, (u)->timeHiAndVersion, (u)->clockSeq, (u)->node[0], (u)->node[1], (u)->node[2], \
      (u)->node[3], (u)->node[4], (u)->node[5]

// Commands whose only answer is a reply word: reserves it, runs the context
// operation and stores its result there.
template <class Operation>
int replyWord(const char* handler, int level, ParserBuffer& reply, Operation operation) {
  logAtLevel(level, kTag, "%s()", handler);
  uint8_t* word = reserve(reply, kWord);
  // Tested before the operation runs, so a reply area under 4 bytes leaves the context untouched.
  if (word == nullptr) return invalidData(handler);
  // An error from the operation travels in this word; the command still returns 0, and the
  // framework is told of a 4-byte reply.
  putWord(word, operation());
  return 0;
}

int handleInit(ZylEffect::Handle& h, ParserBuffer& reply) {
  // A result other than 0 means that the reply word did not fit and init has not run; the offload
  // call is then skipped too.
  const int result = replyWord("handle_EFFECT_CMD_INIT", 2, reply, [&] { return h.context->init(); });
  // The I/O handle is registered whatever init answered.
  if (result == 0) h.context->offload(false, h.ioId);
  return result;
}

int handleSetConfig(ZylEffect::Handle& h, ParserBuffer& cmd, ParserBuffer& reply) {
  constexpr char kName[] = "handle_EFFECT_CMD_SET_CONFIG";
  logAtLevel(2, kTag, "%s()", kName);
  effect_config_s config;
  if (!take(cmd, &config)) return invalidData(kName);
  uint8_t* word = reserve(reply, kWord);
  if (word == nullptr) return invalidData(kName);
  // The context may rewrite its copy (a layout it configures in place of the given one).
  putWord(word, h.context->setConfig(&config));
  return 0;
}

int handleSetParam(ZylEffect::Handle& h, ParserBuffer& cmd, ParserBuffer& reply) {
  constexpr char kName[] = "handle_EFFECT_CMD_SET_PARAM";
  logAtLevel(2, kTag, "%s()", kName);
  // The word is reserved first but filled last, so a malformed record is refused before the
  // context sees anything.
  uint8_t* word = reserve(reply, kWord);
  ParamHeader header;
  if (word == nullptr || !take(cmd, &header) || header.psize != kWord) return invalidData(kName);
  // In 64 bits: vsize + 4 must not wrap to a small size.
  uint8_t* record = reserve(cmd, kWord + static_cast<uint64_t>(header.vsize));
  if (record == nullptr) return invalidData(kName);
  int32_t id;
  std::memcpy(&id, record, sizeof id);
  // The record is the id followed by the value: with vsize 8, 12 bytes were reserved and the value
  // starts at byte 4. The context gets a pointer into the command data, not a copy, so the value
  // may be unaligned.
  putWord(word, h.context->setParam(id, header.vsize, record + kWord));
  return 0;
}

int handleGetParam(ZylEffect::Handle& h, ParserBuffer& cmd, ParserBuffer& reply) {
  constexpr char kName[] = "handle_EFFECT_CMD_GET_PARAM";
  logAtLevel(4, kTag, "%s()", kName);
  ParamHeader header;
  int32_t id;
  if (!take(cmd, &header) || header.psize != kWord || !take(cmd, &id)) return invalidData(kName);
  // The reply starts with the 12-byte head and the 4-byte id, which puts the value at byte 16.
  uint8_t* out = reserve(reply, kParamHeader + kWord);
  if (out == nullptr) return invalidData(kName);
  // The value area is what the reply buffer holds after the record's head.
  uint32_t vsize = static_cast<uint32_t>(reply.remaining());
  // vsize goes in as the room available and comes back as the size to report. With a 24-byte reply
  // area the context is offered 8 bytes; if it sets 4, the skip below ends at 20, which becomes
  // the reply size.
  const int32_t status = h.context->getParam(id, &vsize, out + kParamHeader + kWord);
  // The context's error is reported in the record's status, while the command itself returns 0.
  const ParamHeader answer{status, static_cast<uint32_t>(kWord), vsize};
  std::memcpy(out, &answer, kParamHeader);
  std::memcpy(out + kParamHeader, &id, sizeof id);
  if (!reply.skip(vsize)) logError(kTag, "%s() Invalid num of byte: %d to skip", kName, static_cast<int>(vsize));
  return 0;
}

int handleSetDevice(ZylEffect::Handle& h, ParserBuffer& cmd) {
  uint32_t device;
  if (!take(cmd, &device)) return invalidData("handle_EFFECT_CMD_SET_DEVICE");
  logAtLevel(2, kTag, "%s(device=0x%08x)", "handle_EFFECT_CMD_SET_DEVICE", device);
  h.context->setDevice(device);
  return 0;
}

int handleSetVolume(ZylEffect::Handle& h, ParserBuffer& cmd) {
  constexpr char kName[] = "handle_EFFECT_CMD_SET_VOLUME";
  const uint64_t size = cmd.size;
  // Rounds down to whole words: 10 bytes give two volumes and leave 2 bytes unread. Fewer than 4
  // bytes hold no volume and are refused.
  const uint8_t* at = size >= kWord ? reserve(cmd, size / kWord * kWord) : nullptr;
  if (at == nullptr) return invalidData(kName);
  std::vector<uint32_t> volumes(size / kWord);
  // The copy gives the context an aligned array, which the command data does not guarantee.
  std::memcpy(volumes.data(), at, volumes.size() * kWord);
  if (volumes.size() >= 2)
    logAtLevel(3, kTag, "%s(vl=%d, vr=%d)", kName, static_cast<int>(volumes[0]), static_cast<int>(volumes[1]));
  h.context->setVolume(static_cast<int32_t>(volumes.size()), volumes.data());
  return 0;
}

int handleSetAudioMode(ZylEffect::Handle& h, ParserBuffer& cmd) {
  int32_t mode;
  // A word that is none of the framework's modes is no audio_mode_t value.
  if (!take(cmd, &mode) || mode < AUDIO_MODE_INVALID || mode > AUDIO_MODE_COMMUNICATION_REDIRECT)
    return invalidData("handle_EFFECT_CMD_SET_AUDIO_MODE");
  logAtLevel(3, kTag, "%s(mode=0x%08x)", "handle_EFFECT_CMD_SET_AUDIO_MODE", static_cast<unsigned>(mode));
  h.context->setAudioMode(static_cast<audio_mode_t>(mode));
  return 0;
}

int handleGetConfig(ZylEffect::Handle& h, ParserBuffer& reply) {
  constexpr char kName[] = "handle_EFFECT_CMD_GET_CONFIG";
  logAtLevel(3, kTag, "%s()", kName);
  uint8_t* out = reserve(reply, kConfigBytes);
  if (out == nullptr) return invalidData(kName);
  effect_config_s config{};
  const int result = h.context->getConfig(&config);
  // This reply has no status word, so the context's result is returned as the command's own and
  // the record is written only on success.
  if (result == 0) std::memcpy(out, &config, sizeof config);
  return result;
}

int handleOffload(ZylEffect::Handle& h, ParserBuffer& cmd, ParserBuffer& reply) {
  constexpr char kName[] = "handle_EFFECT_CMD_OFFLOAD";
  const uint8_t* record = reserve(cmd, kOffloadBytes);
  // The reply is reserved only if the command record was complete; a null word therefore covers
  // both failures.
  uint8_t* word = record != nullptr ? reserve(reply, kWord) : nullptr;
  if (word == nullptr) return invalidData(kName);
  // The flag is read as a byte: any non-zero byte is true.
  const bool isOffload = record[offsetof(effect_offload_param_t, isOffload)] != 0;
  int32_t ioHandle;
  // Fetched by its offset as bytes, since the record may not be aligned for direct member access.
  std::memcpy(&ioHandle, record + offsetof(effect_offload_param_t, ioHandle), sizeof ioHandle);
  logAtLevel(2, kTag, "%s(offload=%d, ioHandle=%d)", kName, isOffload ? 1 : 0, ioHandle);
  putWord(word, h.context->offload(isOffload, ioHandle));
  return 0;
}

// An insert effect that asks to be first and is told the volume, the output
// device and the audio mode.
constexpr uint32_t kDescriptorFlags = EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_VOLUME_IND |
                                      EFFECT_FLAG_DEVICE_IND | EFFECT_FLAG_AUDIO_MODE_IND;
// Insert type adds 0, insert first 0x8, volume indication 0x80, device indication 0x200 and audio
// mode indication 0x40000, together 0x40288. The build stops if the framework's constants ever
// give another value.
static_assert(kDescriptorFlags == 0x40288);

}  // namespace

// The first UUID names the effect type and the second this implementation; only the second is
// compared in create and getDescriptor.
constinit const effect_descriptor_s ZylEffect::kDescriptor = {
    {0x5a0c3e71, 0x42b8, 0x4d6f, 0xa913, {0x2c, 0x7e, 0x9b, 0x04, 0xd1, 0xf8}},
    {0xc7e21b94, 0x6d30, 0x4a85, 0xb2f7, {0x81, 0xd0, 0x4e, 0x6a, 0x3c, 0x95}},
    EFFECT_CONTROL_API_VERSION,
    kDescriptorFlags,
    0,
    0,
    "VEK",
    "Movra",
};

// The order of entries is set by effect_interface_s. The null last entry tells the framework that
// there is no reverse-stream processing.
constinit const effect_interface_s ZylEffect::kInterface = {
    ZylEffect::effectProcess,
    ZylEffect::effectCommand,
    ZylEffect::effectGetDescriptor,
    nullptr,
};

int32_t ZylEffect::create(const audio_uuid_s* uuid, int32_t sessionId, int32_t ioId, effect_handle_t* pHandle) {
  if (pHandle == nullptr) {
    logError(kTag, "%s() Called with NULL pointer", "create");
    return -EINVAL;
  }
  if (!isImplementationUuid(uuid)) {
    logError(kTag, "%s() invalid UUID specified", "create");
    return -ENOENT;
  }
  // UUID_ARGS dereferences the pointer, so this message has to come after the check above, which
  // also turns away a null uuid.
  logAtLevel(1, kTag, "%s(uuid=" UUID_FORMAT ", sessionId=%i, ioId=%i, pHandle=%p)", "create", UUID_ARGS(uuid),
             sessionId, ioId, static_cast<void*>(pHandle));
  logAtLevel(1, kTag, "%s() create VekEffectContext", "create");
  // The framework treats the handle as a pointer to a pointer to the function table, so the
  // table's address must stay the first member of Handle. The object and its context live until
  // release.
  Handle* handle = new Handle{&kInterface, new VekEffectContext(), ioId};
  *pHandle = reinterpret_cast<effect_handle_t>(handle);
  logAtLevel(1, kTag, "%s() Created effect %s", "create", kDescriptor.name);
  return 0;
}

int32_t ZylEffect::release(effect_handle_t handle) {
  logAtLevel(1, kTag, "%s(handle=%p)", "release", static_cast<void*>(handle));
  if (handle == nullptr) {
    logError(kTag, "%s() called with NULL handle", "release");
    return -EINVAL;
  }
  Handle* h = reinterpret_cast<Handle*>(handle);
  // The context goes first because its pointer is stored in the handle. After this call the
  // framework must not use the handle again.
  delete h->context;
  delete h;
  return 0;
}

int32_t ZylEffect::getDescriptor(const audio_uuid_s* uuid, effect_descriptor_s* out) {
  // Null is refused separately here, since the message below reads the uuid before it is compared.
  if (uuid == nullptr || out == nullptr) {
    logError(kTag, "%s() called with NULL pointers", "getDescriptor");
    return -EINVAL;
  }
  logAtLevel(1, kTag, "%s(uuid=" UUID_FORMAT ", pDescriptor=%p)", "getDescriptor", UUID_ARGS(uuid),
             static_cast<void*>(out));
  if (!isImplementationUuid(uuid)) {
    logError(kTag, "%s() UUID not found", "getDescriptor");
    return -ENOENT;
  }
  std::memcpy(out, &kDescriptor, sizeof kDescriptor);
  logAtLevel(1, kTag, "%s() Returning descriptor for %s", "getDescriptor", kDescriptor.name);
  return 0;
}

int32_t ZylEffect::effectProcess(effect_handle_t handle, audio_buffer_s* in, audio_buffer_s* out) {
  logAtLevel(4, kTag, "%s(handle=%p, inBuffer=%p, outBuffer=%p)", "effectProcess", static_cast<void*>(handle),
             static_cast<void*>(in), static_cast<void*>(out));
  if (handle == nullptr || in == nullptr || out == nullptr) {
    logError(kTag, "%s() called with NULL parameters", "effectProcess");
    return -EINVAL;
  }
  // Only the buffer structures were checked above; the sample pointers inside them are left to the
  // context.
  return reinterpret_cast<Handle*>(handle)->context->process(in, out);
}

int32_t ZylEffect::effectGetDescriptor(effect_handle_t handle, effect_descriptor_s* out) {
  logAtLevel(2, kTag, "%s(handle=%p)", "effectGetDescriptor", static_cast<void*>(handle));
  if (handle == nullptr || out == nullptr) {
    logError(kTag, "%s() called with invalid parameters", "effectGetDescriptor");
    return -EINVAL;
  }
  // The handle's contents are not needed, as every effect created here shares the one descriptor.
  std::memcpy(out, &kDescriptor, sizeof kDescriptor);
  return 0;
}

int32_t ZylEffect::effectCommand(effect_handle_t handle, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                                 uint32_t* replySize, void* pReplyData) {
  // A null replySize counts as no room: commands that must answer fail with -EINVAL, while those
  // without a reply, such as reset or set device, still work.
  const uint32_t capacity = replySize != nullptr ? *replySize : 0;
  logAtLevel(4, kTag, "%s(handle=%p, cmdCode=%u, cmdSize=%u, pCmdData=%p, replySize=%u, pReplyData=%p)",
             "effectCommand", static_cast<void*>(handle), cmdCode, cmdSize, pCmdData, capacity, pReplyData);
  if (handle == nullptr) {
    logError(kTag, "%s() called with NULL handle", "effectCommand");
    return -EINVAL;
  }
  Handle& h = *reinterpret_cast<Handle*>(handle);
  ParserBuffer cmd(pCmdData, cmdSize);
  ParserBuffer reply(pReplyData, capacity);
  int result;
  switch (cmdCode) {
    case EFFECT_CMD_INIT: result = handleInit(h, reply); break;
    case EFFECT_CMD_SET_CONFIG: result = handleSetConfig(h, cmd, reply); break;
    case EFFECT_CMD_RESET:
      logAtLevel(2, kTag, "%s()", "handle_EFFECT_CMD_RESET");
      h.context->reset();
      result = 0;
      break;
    case EFFECT_CMD_ENABLE:
      result = replyWord("handle_EFFECT_CMD_ENABLE", 2, reply, [&] { return h.context->enable(); });
      break;
    case EFFECT_CMD_DISABLE:
      result = replyWord("handle_EFFECT_CMD_DISABLE", 2, reply, [&] { return h.context->disable(); });
      break;
    case EFFECT_CMD_SET_PARAM: result = handleSetParam(h, cmd, reply); break;
    case EFFECT_CMD_GET_PARAM: result = handleGetParam(h, cmd, reply); break;
    case EFFECT_CMD_SET_DEVICE: result = handleSetDevice(h, cmd); break;
    case EFFECT_CMD_SET_VOLUME: result = handleSetVolume(h, cmd); break;
    case EFFECT_CMD_SET_AUDIO_MODE: result = handleSetAudioMode(h, cmd); break;
    case EFFECT_CMD_GET_CONFIG: result = handleGetConfig(h, reply); break;
    case EFFECT_CMD_OFFLOAD: result = handleOffload(h, cmd, reply); break;
    default:
      logError(kTag, "%s() Unknown command code: %d", "effectCommand", static_cast<int>(cmdCode));
      // Leaves directly, so *replySize keeps the caller's value.
      return -EINVAL;
  }
  // Enable reports 4 bytes and set device 0. After a failure the caller's value stays as it was.
  if (result == 0 && replySize != nullptr) *replySize = static_cast<uint32_t>(reply.position);
  return result;
}

}  // namespace movra

// The record the audio framework looks up by name when it loads the library.
extern "C" {
// C linkage keeps the symbol name unmangled for the lookup, and constant initialization means the
// record is filled in before any code of the library runs. The order of the entries is fixed by
// audio_effect_library_t.
VEK_API constinit audio_effect_library_t AELI = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    "Effect VEK Library",
    "Movra",
    movra::ZylEffect::create,
    movra::ZylEffect::release,
    movra::ZylEffect::getDescriptor,
};
}
