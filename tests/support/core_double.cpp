/*
 * Implements the vek_cpdp C functions without audio processing, so that tests can check which
 * calls arrive with which values. Most entry points copy their arguments into a CoreCall and
 * append it to the single CoreDouble, whose script steers the answers of the query, init, prepare
 * and process calls. A record per state handle carries the output mode and the prepared input from
 * one call to the next: init fills it, the mode setter and prepare update it, process reads it and
 * shutdown erases it. One mutex guards both the call log and these records.
 */
#include "core_double.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace vek::test {
namespace {

// Guards gStates and the call log. It is not recursive and recordCall takes it too, so an entry
// point must record its call before locking or after unlocking, or it deadlocks.
std::mutex gMutex;

// What a state remembers between calls, by handle.
struct StateRecord {
  // These defaults also serve a handle that never went through init, because stateOf creates its
  // record on first use.
  uint32_t maxOutputChannels = 12;
  uint32_t blockFrames = 256;
  uint32_t requestedMode = 1;
  bool customMatrix = false;
  uint32_t customCount = 0;
  // A shallow copy: process reads the samples through these channel pointers, so the caller's
  // buffers must stay valid from prepare until process.
  vek_cpdp_pcm_buffer input{};
  uint32_t blocks = 0;
  bool prepared = false;
};
// Keyed by address alone; the map neither owns nor reads the memory behind a handle.
std::map<const void*, StateRecord> gStates;

// The caller must hold gMutex, also for as long as it uses the reference. An unknown handle gets a
// default record instead of an error.
StateRecord& stateOf(const void* state) { return gStates[state]; }

// The channel counts of the 16 output modes.
constexpr uint32_t kModeChannels[16] = {1, 2, 2, 6, 6, 8, 8, 10, 2, 2, 6, 8, 10, 12, 10, 12};

// Copies count values, widened to int64_t, so the log stays readable after the caller frees its
// array. The caller must limit count to what the array holds.
template <class T>
CoreArray arrayOf(const T* values, uint64_t count) {
  CoreArray array;
  // A null pointer keeps its null mark, which tells it apart from an array of length zero.
  if (values == nullptr) return array;
  array.null = false;
  for (uint64_t i = 0; i < count; ++i) array.values.push_back(static_cast<int64_t>(values[i]));
  return array;
}

// count inner arrays of length each behind a pointer array.
template <class T>
std::vector<CoreArray> arraysOf(const T* const* pointers, uint64_t count, uint64_t length) {
  // A null outer pointer gives one null entry rather than an empty list, so the log shows that the
  // argument was null. A null inner pointer gives a null entry in its own place.
  if (pointers == nullptr) return {CoreArray{}};
  std::vector<CoreArray> arrays;
  for (uint64_t i = 0; i < count; ++i) arrays.push_back(arrayOf(pointers[i], length));
  return arrays;
}

// Takes gMutex through record, so it must not be called with that lock held. Arrays arrive here as
// copies, while addresses are kept for comparison and not followed.
void recordCall(const char* name, const void* state, std::vector<int64_t> scalars, std::vector<CoreArray> arrays = {},
                std::vector<const void*> addresses = {}) {
  coreDouble().record({name, state, std::move(scalars), std::move(arrays), std::move(addresses)});
}

// An unknown type has size 0, which process takes as the sign to neither read nor write samples of
// that buffer.
uint32_t elementBytes(uint32_t type) {
  switch (type) {
    case VEK_CPDP_SAMPLE_S16: return 2;
    case VEK_CPDP_SAMPLE_F32:
    case VEK_CPDP_SAMPLE_S32:
    case VEK_CPDP_SAMPLE_F32_ALT: return 4;
    default: return 0;
  }
}

// Sample f of channel c as an integer: the value of integer types, the bits of floats.
int64_t readSample(const vek_cpdp_pcm_buffer& b, uint32_t c, uint64_t f) {
  // The stride counts samples, not bytes: frame 3 of a 16-bit buffer with stride 2 starts at byte
  // 3 * 2 * 2 = 12.
  const auto* p = static_cast<const unsigned char*>(b.channel[c]) + f * b.stride * elementBytes(b.sample_type);
  if (b.sample_type == VEK_CPDP_SAMPLE_S16) {
    int16_t v;
    // Copying bytes avoids any demand on the alignment or declared type of the caller's memory.
    std::memcpy(&v, p, 2);
    return v;
  }
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The inverse of readSample, with float samples again passed as their bits. A 16-bit buffer keeps
// only the low 16 bits of value, so the value must come from the same sample type.
void writeSample(const vek_cpdp_pcm_buffer& b, uint32_t c, uint64_t f, int64_t value) {
  auto* p = static_cast<unsigned char*>(b.channel[c]) + f * b.stride * elementBytes(b.sample_type);
  if (b.sample_type == VEK_CPDP_SAMPLE_S16) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(p, &v, 2);
  } else {
    const auto v = static_cast<int32_t>(value);
    std::memcpy(p, &v, 4);
  }
}

// The test pattern in the form writeSample expects. Integer types take the number unchanged, so
// 32-bit samples are not scaled up to their full range.
int64_t patternIn(uint32_t type, uint32_t c, uint32_t f) {
  const int32_t v = patternSample(c, f);
  if (type != VEK_CPDP_SAMPLE_F32 && type != VEK_CPDP_SAMPLE_F32_ALT) return v;
  // Scales to float full scale: 16384 becomes 0.5, which is returned as its bits 0x3f000000.
  const float x = static_cast<float>(v) / 32768.0f;
  int32_t bits;
  std::memcpy(&bits, &x, 4);
  return bits;
}

std::vector<int64_t> pcmScalars(const vek_cpdp_pcm_buffer* b) {
  // Three placeholders keep the scalars that follow, such as the input format in prepare, at the
  // same positions.
  if (b == nullptr) return {-1, -1, -1};
  return {b->channels, static_cast<int64_t>(b->stride), b->sample_type};
}

// A missing buffer or channel table gives an empty list, so process then logs the scratch address
// alone.
std::vector<const void*> pcmAddresses(const vek_cpdp_pcm_buffer* b) {
  std::vector<const void*> addresses;
  if (b != nullptr && b->channel != nullptr)
    for (uint32_t c = 0; c < b->channels; ++c) addresses.push_back(b->channel[c]);
  return addresses;
}

// The limits are inclusive: 48000 gives 256 frames, 88200 and 96000 give 512, and 176400 and above
// give 1024.
uint32_t blockFramesAt(uint64_t rate) { return rate >= 176400 ? 1024 : rate >= 88200 ? 512 : 256; }

}  // namespace

// Drops the state records as well, so a handle initialised before the reset is back to the
// defaults and unprepared.
void CoreDouble::reset() {
  std::lock_guard lock(gMutex);
  mScript = CoreScript{};
  mCalls.clear();
  gStates.clear();
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// recording.
std::vector<CoreCall> CoreDouble::calls() const {
  std::lock_guard lock(gMutex);
  return mCalls;
}

std::vector<CoreCall> CoreDouble::callsNamed(const std::string& name) const {
  std::vector<CoreCall> named;
  // calls() returns a temporary copy that lives as long as the loop, so moving its elements out
  // leaves the log intact. Locking here as well would deadlock, because calls() takes the mutex
  // itself.
  for (CoreCall& call : calls())
    if (call.name == name) named.push_back(std::move(call));
  return named;
}

std::vector<std::string> CoreDouble::names() const {
  std::vector<std::string> names;
  for (const CoreCall& call : calls()) names.push_back(call.name);
  return names;
}

// Keeps the script and the state records, so a test can prepare a state, clear the log and look at
// the later calls alone.
void CoreDouble::clearCalls() {
  std::lock_guard lock(gMutex);
  mCalls.clear();
}

// The order of the log is the order in which threads obtain the lock here.
void CoreDouble::record(CoreCall call) {
  std::lock_guard lock(gMutex);
  mCalls.push_back(std::move(call));
}

CoreDouble& coreDouble() {
  // Built on first use; the language makes that construction happen once even if several threads
  // arrive together.
  static CoreDouble instance;
  return instance;
}

}  // namespace vek::test

using vek::test::arrayOf;
using vek::test::arraysOf;
using vek::test::coreDouble;
using vek::test::recordCall;

namespace {

// Locks for itself, so callers must not hold gMutex. The setters use the answer as the number of
// per-channel arrays to read.
uint32_t maxOutputsOf(const vek_cpdp_state* s) {
  std::lock_guard lock(vek::test::gMutex);
  return vek::test::stateOf(s).maxOutputChannels;
}

std::vector<int64_t> infoScalars(const vek_cpdp_init_info* info) {
  // No scalars at all stand for a null info; a real one gives seven.
  if (info == nullptr) return {};
  return {static_cast<int64_t>(info->sample_rate), info->flavour, info->mi_process_disable, info->mi_binaural_enable,
          info->virtual_bass_process_enable, info->max_output_channels, info->processing_variant};
}

}  // namespace

extern "C" {

const char* vek_cpdp_get_version(void) { return "KELVA v1.6.1"; }

// The size comes from the script whatever info holds, so a test can pick a size and then look for
// it in the caller's allocation.
uint64_t vek_cpdp_query_memory(const vek_cpdp_init_info* info) {
  recordCall("vek_cpdp_query_memory", nullptr, infoScalars(info));
  return coreDouble().script().persistentBytes;
}

uint64_t vek_cpdp_query_scratch(const vek_cpdp_init_info* info) {
  recordCall("vek_cpdp_query_scratch", nullptr, infoScalars(info));
  return coreDouble().script().scratchBytes;
}

// The handle is the caller's memory itself, so nothing is allocated and a test can compare the two
// addresses.
vek_cpdp_state* vek_cpdp_init(const vek_cpdp_init_info* info, void* memory) {
  vek_cpdp_state* state = coreDouble().script().initAnswersNull || info == nullptr || memory == nullptr
                              ? nullptr
                              : static_cast<vek_cpdp_state*>(memory);
  if (state != nullptr) {
    std::lock_guard lock(vek::test::gMutex);
    auto& record = vek::test::stateOf(state);
    // Starts afresh, so a state set up again at the same address does not inherit an earlier mode,
    // matrix or prepared input.
    record = {};
    // A request of 1 becomes 2 and one of 16 becomes 12. The setters that take arrays per channel
    // read this many.
    record.maxOutputChannels = std::clamp(info->max_output_channels, 2u, 12u);
    record.blockFrames = vek::test::blockFramesAt(info->sample_rate);
  }
  // Failed calls are logged too, with a null state and the memory that was offered. The lock above
  // has been released by now, as recordCall needs it.
  recordCall("vek_cpdp_init", state, infoScalars(info), {}, {memory});
  return state;
}

// Only logged: the record keeps its mode and its prepared input.
void vek_cpdp_clear(vek_cpdp_state* s) { recordCall("vek_cpdp_clear", s, {}); }

// Forgets the record but leaves the memory to the caller. An unknown handle is no error, since
// erasing a missing key does nothing.
int32_t vek_cpdp_shutdown(vek_cpdp_state* s) {
  recordCall("vek_cpdp_shutdown", s, {});
  std::lock_guard lock(vek::test::gMutex);
  vek::test::gStates.erase(s);
  return 0;
}

uint32_t vek_cpdp_get_process_channels(vek_cpdp_output_mode mode) {
  // Modes from 16 upwards lie outside the table and answer 0.
  return mode < 16 ? vek::test::kModeChannels[mode] : 0;
}

int32_t vek_cpdp_output_mode_set(vek_cpdp_state* s, vek_cpdp_output_mode mode, uint32_t n_custom,
                                 const int32_t* matrix) {
  // An unknown mode falls back to mode 1 for the record and the matrix size, while the log below
  // keeps the number as it was passed.
  const uint32_t effectiveMode = mode < 16 ? mode : 1;
  // A matrix for more outputs than init allowed is not used: it is logged as null, and prepare
  // goes back to the channel count of the mode.
  const bool custom = matrix != nullptr && n_custom <= maxOutputsOf(s);
  // The matrix holds one value per process channel and custom output: mode 11 has 8 channels, so
  // with 2 outputs 16 values are copied.
  recordCall("vek_cpdp_output_mode_set", s, {mode, n_custom},
             {arrayOf(custom ? matrix : nullptr,
                      static_cast<uint64_t>(vek_cpdp_get_process_channels(effectiveMode)) * n_custom)});
  std::lock_guard lock(vek::test::gMutex);
  auto& record = vek::test::stateOf(s);
  record.requestedMode = effectiveMode;
  record.customMatrix = custom;
  record.customCount = n_custom;
  return 0;
}

uint32_t vek_cpdp_prepare(vek_cpdp_state* s, uint32_t blocks, const vek_cpdp_pcm_buffer* input,
                          vek_cpdp_channel_format input_format, const int64_t* steering, const int32_t* downmix,
                          const int32_t* custom_drc, const int32_t* orientation) {
  // Gives five scalars: the block count, then channels, stride and sample type of the input, then
  // the input format.
  std::vector<int64_t> scalars = {blocks};
  for (int64_t v : vek::test::pcmScalars(input)) scalars.push_back(v);
  scalars.push_back(input_format);
  // Logged before the checks, so a refused call shows up too. A pointer that is not null must lead
  // to as many values as stated here: 5, 4, 17 and 9.
  recordCall("vek_cpdp_prepare", s, std::move(scalars),
             {arrayOf(steering, 5), arrayOf(downmix, 4), arrayOf(custom_drc, 17), arrayOf(orientation, 9)},
             vek::test::pcmAddresses(input));
  const auto& script = coreDouble().script();
  std::lock_guard lock(vek::test::gMutex);
  auto& record = vek::test::stateOf(s);
  const uint32_t n = input != nullptr ? input->channels : 0;
  // A null input counts as 0 channels and so fails this test, which is what allows the dereference
  // of input further down.
  const bool accepted = blocks >= 1 && blocks <= 8 && (n == 1 || n == 2 || n == 6 || n == 8 || n == 10 || n == 12);
  // A refused call also cancels an earlier successful one, so process then has no input to read
  // and writes nothing.
  record.prepared = accepted;
  if (!accepted) return 0;
  record.input = *input;
  record.blocks = blocks;
  // The scripted answer replaces the channel count of accepted calls only; refused ones have
  // already returned 0.
  if (script.prepareChannels) return *script.prepareChannels;
  // With mode 13 this answers 12, but with an accepted matrix for 4 outputs it answers 4.
  return record.customMatrix ? record.customCount : vek::test::kModeChannels[record.requestedMode];
}

uint32_t vek_cpdp_prepare_cqmf(vek_cpdp_state* s, clvec_buffer* input, vek_cpdp_channel_format input_format,
                               const int64_t* steering, const int32_t* downmix, const int32_t* custom_drc,
                               const int32_t* orientation) {
  recordCall("vek_cpdp_prepare_cqmf", s,
             {input != nullptr ? input->channels : -1, input != nullptr ? input->slots : -1, input_format},
             {arrayOf(steering, 5), arrayOf(downmix, 4), arrayOf(custom_drc, 17), arrayOf(orientation, 9)});
  const auto& script = coreDouble().script();
  std::lock_guard lock(vek::test::gMutex);
  auto& record = vek::test::stateOf(s);
  // Four slots make one block, so 4 to 32 slots are the same 1 to 8 blocks that the PCM variant
  // accepts: 12 slots give 3 blocks.
  const bool accepted = input != nullptr && input->slots >= 4 && input->slots <= 32 && input->slots % 4 == 0;
  record.prepared = accepted;
  // Drops the buffer of an earlier PCM prepare, so process neither logs nor copies old samples. A
  // scripted pattern is still written.
  record.input = {};
  record.blocks = accepted ? input->slots / 4 : 0;
  if (!accepted) return 0;
  if (script.prepareChannels) return *script.prepareChannels;
  return record.customMatrix ? record.customCount : vek::test::kModeChannels[record.requestedMode];
}

vek_cpdp_process_output vek_cpdp_process(vek_cpdp_state* s, const vek_cpdp_pcm_buffer* output, void* scratch) {
  using vek::test::CoreScript;
  // The same answer on every path, whether or not any output is written.
  const vek_cpdp_process_output result = {0x7fffffff, 0x7fffffff, 0, 0, 0x7fffffff};
  vek::test::StateRecord record;
  {
    std::lock_guard lock(vek::test::gMutex);
    // Works on a copy so that the sample loops run unlocked and recordCall can take the mutex.
    record = vek::test::stateOf(s);
  }
  // Three blocks of 256 frames make 768. After a refused PCM prepare the old block count is still
  // here, which is why the prepared flag is tested before it is used.
  const uint64_t frames = static_cast<uint64_t>(record.blocks) * record.blockFrames;
  // The input as the core reads it: one array per channel.
  std::vector<vek::test::CoreArray> seen;
  const vek_cpdp_pcm_buffer& in = record.input;
  // Without a prepared PCM input of a known sample type the call is logged with no sample arrays.
  if (record.prepared && in.channel != nullptr && vek::test::elementBytes(in.sample_type) != 0) {
    for (uint32_t c = 0; c < in.channels; ++c) {
      vek::test::CoreArray channel{false, {}};
      for (uint64_t f = 0; f < frames; ++f) channel.values.push_back(vek::test::readSample(in, c, f));
      seen.push_back(std::move(channel));
    }
  }
  // The output channel pointers come first and the scratch pointer is the last address.
  std::vector<const void*> addresses = vek::test::pcmAddresses(output);
  addresses.push_back(scratch);
  // Logs the input before any output is written, so the log holds the original samples even when
  // both share the same memory.
  recordCall("vek_cpdp_process", s, vek::test::pcmScalars(output), std::move(seen), std::move(addresses));
  const CoreScript::Output mode = coreDouble().script().output;
  if (!record.prepared || output == nullptr || output->channel == nullptr ||
      vek::test::elementBytes(output->sample_type) == 0 || mode == CoreScript::Output::kNothing)
    return result;
  // Writes at most 12 channels. Each must have room for all frames, because the buffer description
  // carries no length to check against.
  for (uint32_t c = 0; c < std::min(output->channels, 12u); ++c) {
    for (uint64_t f = 0; f < frames; ++f) {
      if (mode == CoreScript::Output::kPattern) {
        vek::test::writeSample(*output, c, f, vek::test::patternIn(output->sample_type, c, static_cast<uint32_t>(f)));
      } else if (c < in.channels && in.sample_type == output->sample_type) {
        // Copies raw sample values, which is only meaningful between equal types. Output channels
        // beyond the input's, or of another type, keep their previous contents.
        vek::test::writeSample(*output, c, f, vek::test::readSample(in, c, f));
      }
    }
  }
  return result;
}

// Setters of one value.
#define VEK_DOUBLE_SCALAR_SETTER(name, type) \
  int32_t name(vek_cpdp_state* s, type value) { \
    recordCall(#name, s, {static_cast<int64_t>(value)}); \
    return 0; \
  }
// The macro argument becomes both the function's name and, as a string, the logged name, so the
// two cannot differ.
#define VEK_DOUBLE_I32(name) VEK_DOUBLE_SCALAR_SETTER(name, int32_t)
// Unsigned values are widened without a sign: 4294967295 stays that number in the log, where the
// signed variant would show -1.
#define VEK_DOUBLE_U32(name) VEK_DOUBLE_SCALAR_SETTER(name, uint32_t)

// The values are neither checked nor kept in the state record, so these setters have no effect on
// prepare or process.
VEK_DOUBLE_I32(vek_cpdp_de_enable_set)
VEK_DOUBLE_I32(vek_cpdp_de_amount_set)
VEK_DOUBLE_I32(vek_cpdp_de_ducking_set)
VEK_DOUBLE_I32(vek_cpdp_rs_enable_set)
VEK_DOUBLE_I32(vek_cpdp_rs_amount_set)
VEK_DOUBLE_I32(vek_cpdp_peak_limiter_peak_set)
VEK_DOUBLE_I32(vek_cpdp_surround_boost_set)
VEK_DOUBLE_I32(vek_cpdp_surround_decoder_enable_set)
VEK_DOUBLE_I32(vek_cpdp_surround_decoder_center_spreading_enable_set)
VEK_DOUBLE_I32(vek_cpdp_ltrt3d_decoder_enable_set)
VEK_DOUBLE_U32(vek_cpdp_ltrt3d_decoder_mode_set)
VEK_DOUBLE_U32(vek_cpdp_height_filter_mode_set)
VEK_DOUBLE_U32(vek_cpdp_rear_height_filter_mode_set)
VEK_DOUBLE_I32(vek_cpdp_volume_modeler_enable_set)
VEK_DOUBLE_I32(vek_cpdp_ieq_enable_set)
VEK_DOUBLE_I32(vek_cpdp_volume_leveler_enable_set)
VEK_DOUBLE_I32(vek_cpdp_volume_leveler_amount_set)
VEK_DOUBLE_I32(vek_cpdp_volume_leveler_compressor_enable_set)
VEK_DOUBLE_I32(vek_cpdp_ieq_amount_set)
VEK_DOUBLE_I32(vek_cpdp_pregain_set)
VEK_DOUBLE_I32(vek_cpdp_postgain_set)
VEK_DOUBLE_I32(vek_cpdp_system_gain_set)
VEK_DOUBLE_I32(vek_cpdp_calibration_boost_set)
VEK_DOUBLE_I32(vek_cpdp_volmax_boost_set)
VEK_DOUBLE_I32(vek_cpdp_volume_modeler_calibration_set)
VEK_DOUBLE_I32(vek_cpdp_volume_leveler_out_target_set)
VEK_DOUBLE_I32(vek_cpdp_volume_leveler_in_target_set)
VEK_DOUBLE_I32(vek_cpdp_hearing_protection_enable_set)
VEK_DOUBLE_I32(vek_cpdp_hearing_protection_rms_averaging_time_win_len_set)
VEK_DOUBLE_I32(vek_cpdp_hearing_protection_rms_attenuation_target_set)
VEK_DOUBLE_I32(vek_cpdp_hearing_protection_attenuation_attack_time_set)
VEK_DOUBLE_I32(vek_cpdp_hearing_protection_attenuation_release_time_set)
VEK_DOUBLE_I32(vek_cpdp_mi2ieq_steering_enable_set)
VEK_DOUBLE_I32(vek_cpdp_mi2qz_leveler_steering_enable_set)
VEK_DOUBLE_I32(vek_cpdp_mi2dialog_enhancer_steering_enable_set)
VEK_DOUBLE_I32(vek_cpdp_mi2surround_compressor_steering_enable_set)
VEK_DOUBLE_I32(vek_cpdp_mi2adaptive_virtualizer_steering_enable_set)
VEK_DOUBLE_I32(vek_cpdp_mi2virtualizer_binaural_steering_enable_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_front_speaker_angle_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_surround_speaker_angle_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_rear_surround_speaker_angle_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_height_speaker_angle_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_rear_height_speaker_angle_set)
VEK_DOUBLE_U32(vek_cpdp_virtualizer_start_band_set)
VEK_DOUBLE_U32(vek_cpdp_advanced_speaker_virtualizer_start_bin_set)
VEK_DOUBLE_I32(vek_cpdp_headphone_virtualizer_steerer_source_distance_set)
VEK_DOUBLE_I32(vek_cpdp_headphone_virtualizer_mode_set)
VEK_DOUBLE_I32(vek_cpdp_speaker_virtualizer_mode_set)
VEK_DOUBLE_I32(vek_cpdp_audio_optimizer_enable_set)
VEK_DOUBLE_I32(vek_cpdp_process_optimizer_enable_set)
VEK_DOUBLE_I32(vek_cpdp_bass_extraction_enable_set)
VEK_DOUBLE_I32(vek_cpdp_bass_extraction_cutoff_frequency_set)
VEK_DOUBLE_I32(vek_cpdp_bass_enhancer_enable_set)
VEK_DOUBLE_I32(vek_cpdp_bass_enhancer_boost_set)
VEK_DOUBLE_I32(vek_cpdp_bass_enhancer_cutoff_frequency_set)
VEK_DOUBLE_I32(vek_cpdp_bass_enhancer_width_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_overdrive_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_timbre_preservation_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_distortion_slope_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_sibilance_suppress_enable_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_speaker_distortion_enable_set)
VEK_DOUBLE_I32(vek_cpdp_regulator_enable_set)
VEK_DOUBLE_U32(vek_cpdp_woofer_regulator_enable)
VEK_DOUBLE_U32(vek_cpdp_custom_woofer_channel_index_set)
VEK_DOUBLE_I32(vek_cpdp_graphic_equalizer_enable_set)
VEK_DOUBLE_I32(vek_cpdp_complex_equalizer_enable_set)
VEK_DOUBLE_I32(vek_cpdp_bass_mbdrc_enable_set)
VEK_DOUBLE_U32(vek_cpdp_virtual_bass_mode_set)
VEK_DOUBLE_I32(vek_cpdp_virtual_bass_blend_linear_gain_set)
VEK_DOUBLE_I32(vek_cpdp_virtual_bass_rolloff_gain_set)
VEK_DOUBLE_I32(vek_cpdp_virtual_bass_overall_gain_set)
VEK_DOUBLE_I32(vek_cpdp_virtual_bass_slope_gain_set)

// Setters of a frequency pair.
#define VEK_DOUBLE_PAIR(name) \
  int32_t name(vek_cpdp_state* s, uint32_t low, uint32_t high) { \
    recordCall(#name, s, {low, high}); \
    return 0; \
  }
VEK_DOUBLE_PAIR(vek_cpdp_virtual_bass_mix_frequency_set)
VEK_DOUBLE_PAIR(vek_cpdp_virtual_bass_src_freqs_set)
VEK_DOUBLE_PAIR(vek_cpdp_virtual_bass_mix_freqs_set)

// Setters of a count and arrays of at most that many values.
#define VEK_DOUBLE_COUNTED(name, limit) \
  int32_t name(vek_cpdp_state* s, uint32_t count, const int32_t* values) { \
    recordCall(#name, s, {count}, {arrayOf(values, std::min<uint32_t>(count, limit))}); \
    return 0; \
  }
VEK_DOUBLE_COUNTED(vek_cpdp_regulator_stress_amount_set, 4)
VEK_DOUBLE_COUNTED(vek_cpdp_virtual_bass_harmgains_set, 4)
VEK_DOUBLE_COUNTED(vek_cpdp_virtual_bass_hybgains_set, 6)
VEK_DOUBLE_COUNTED(vek_cpdp_virtual_bass_subgains_set, 3)

// Band lists: count frequencies and count values per further array.
#define VEK_DOUBLE_BANDS(name) \
  int32_t name(vek_cpdp_state* s, uint32_t count, const uint32_t* freqs, const int32_t* values) { \
    recordCall(#name, s, {count}, {arrayOf(freqs, count), arrayOf(values, count)}); \
    return 0; \
  }
VEK_DOUBLE_BANDS(vek_cpdp_ieq_bands_set)
VEK_DOUBLE_BANDS(vek_cpdp_graphic_equalizer_bands_set)

#define VEK_DOUBLE_REGULATOR_TUNING(name) \
  int32_t name(vek_cpdp_state* s, uint32_t count, const uint32_t* freqs, const int32_t* level1, \
               const int32_t* level2, const uint32_t* flags) { \
    recordCall(#name, s, {count}, \
               {arrayOf(freqs, count), arrayOf(level1, count), arrayOf(level2, count), arrayOf(flags, count)}); \
    return 0; \
  }
VEK_DOUBLE_REGULATOR_TUNING(vek_cpdp_regulator_tuning_set)
VEK_DOUBLE_REGULATOR_TUNING(vek_cpdp_woofer_regulator_tuning_set)

#define VEK_DOUBLE_RENDERING_CONFIG(name) \
  int32_t name(vek_cpdp_state* s, const int32_t* config) { \
    recordCall(#name, s, {}, {arrayOf(config, 8)}); \
    return 0; \
  }
VEK_DOUBLE_RENDERING_CONFIG(vek_cpdp_advanced_headphone_virtualizer_rendering_config_set)
VEK_DOUBLE_RENDERING_CONFIG(vek_cpdp_advanced_speaker_virtualizer_rendering_config_set)

void vek_cpdp_advanced_headphone_virtualizer_tuning_set(vek_cpdp_state* s, const void* tuning) {
  // The tuning arrives untyped and without a size, so its address and whether it was given are
  // logged, not its contents.
  recordCall("vek_cpdp_advanced_headphone_virtualizer_tuning_set", s, {tuning != nullptr ? 1 : 0}, {}, {tuning});
}

int32_t vek_cpdp_audio_optimizer_bands_set(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                                           const int32_t* const* gains) {
  std::vector<vek::test::CoreArray> arrays = {arrayOf(frequencies, count)};
  // The number of rows comes from init, not from count: with 6 outputs and 20 bands the log holds
  // the frequencies and then 6 rows of 20 gains. Null gains add a single null entry.
  for (auto& row : arraysOf(gains, maxOutputsOf(s), count)) arrays.push_back(std::move(row));
  recordCall("vek_cpdp_audio_optimizer_bands_set", s, {count}, std::move(arrays));
  return 0;
}

int32_t vek_cpdp_process_optimizer_bands_set(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                                             const int32_t* gains) {
  // The gains are one flat array for 12 channels, whatever init was given: 20 bands mean 240
  // values. The 64-bit factor keeps the product from wrapping at large counts.
  recordCall("vek_cpdp_process_optimizer_bands_set", s, {count},
             {arrayOf(frequencies, count), arrayOf(gains, 12ull * count)});
  return 0;
}

int32_t vek_cpdp_regulator_sibilance_suppress_amounts_set(vek_cpdp_state* s, uint32_t count,
                                                          const int32_t* const* sets) {
  // Reads at most 4 sets of 6 values, while the scalar keeps the count as passed: 9 is logged as 9
  // with 4 sets.
  recordCall("vek_cpdp_regulator_sibilance_suppress_amounts_set", s, {count}, arraysOf(sets, std::min(count, 4u), 6));
  return 0;
}

void vek_cpdp_complex_equalizer_tuning_set(vek_cpdp_state* s, const uint32_t* shifts, const int32_t* const* blocks) {
  // Read once, so the shifts and the blocks of 154 values cover the same number of channels.
  const uint32_t n = maxOutputsOf(s);
  std::vector<vek::test::CoreArray> arrays = {arrayOf(shifts, n)};
  for (auto& block : arraysOf(blocks, n, 154)) arrays.push_back(std::move(block));
  recordCall("vek_cpdp_complex_equalizer_tuning_set", s, {}, std::move(arrays));
}

int32_t vek_cpdp_bass_mbdrc_tuning_set(vek_cpdp_state* s, const int32_t* const bands[8]) {
  // The 8 in the parameter is not enforced by the language, so the caller must supply 8 pointers,
  // each null or leading to 10 values.
  recordCall("vek_cpdp_bass_mbdrc_tuning_set", s, {}, arraysOf(bands, 8, 10));
  return 0;
}

int32_t vek_cpdp_virtual_bass_compressor_tuning_set(vek_cpdp_state* s, const int32_t values[7]) {
  recordCall("vek_cpdp_virtual_bass_compressor_tuning_set", s, {}, {arrayOf(values, 7)});
  return 0;
}

// Read-outs: the visualizer answers 20 bands of frequency 100 (b + 1), gain
// -b and excitation b; the regulator reports answer nothing in use.
int32_t vek_cpdp_vis_bands_get(vek_cpdp_state* s, uint32_t* count, uint32_t* frequencies, int32_t* gains,
                               int32_t* excitations) {
  // Logs 1 for each output pointer that is null and 0 for each that is given.
  recordCall("vek_cpdp_vis_bands_get", s, {count == nullptr, frequencies == nullptr, gains == nullptr,
                                            excitations == nullptr});
  if (count != nullptr) *count = 20;
  // The caller's arrays need room for 20 entries, as the value found in count on entry is not
  // consulted. The last band is frequency 2000, gain -19, excitation 19.
  for (int32_t b = 0; b < 20; ++b) {
    if (frequencies != nullptr) frequencies[b] = static_cast<uint32_t>(100 * (b + 1));
    if (gains != nullptr) gains[b] = -b;
    if (excitations != nullptr) excitations[b] = b;
  }
  return 0;
}

int32_t vek_cpdp_vis_custom_bands_get(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                                      int32_t* /*gains*/, int32_t* /*excitations*/) {
  // The gains and excitations stay as the caller left them. At most 20 frequencies are read,
  // though the full count is logged.
  recordCall("vek_cpdp_vis_custom_bands_get", s, {count}, {arrayOf(frequencies, std::min(count, 20u))});
  return 0;
}

// Both counts are set to 0, so a caller that loops over them visits nothing; the arrays themselves
// are not written.
#define VEK_DOUBLE_TUNING_INFO(name) \
  int32_t name(vek_cpdp_state* s, uint32_t* count, uint32_t* points, int32_t* const* /*arrays*/, \
               int32_t* /*extra*/) { \
    recordCall(#name, s, {}); \
    if (count != nullptr) *count = 0; \
    if (points != nullptr) *points = 0; \
    return 0; \
  }
VEK_DOUBLE_TUNING_INFO(vek_cpdp_regulator_tuning_info_get)
VEK_DOUBLE_TUNING_INFO(vek_cpdp_woofer_regulator_tuning_info_get)

uint32_t vek_cpdp_pvt_device_processing_supported(uint32_t variant) { return variant == 0 ? 1u : 0u; }
// The four support queries depend on the variant alone and leave no entry in the call log.
// Variants 0 and 1 have this feature.
uint32_t vek_cpdp_pvt_virtualization_supported(uint32_t variant) { return variant < 2 ? 1u : 0u; }
uint32_t vek_cpdp_pvt_surround_compressor_supported(uint32_t variant) { return variant < 2 ? 1u : 0u; }
// Narrower than the two before it: variant 1 is refused here.
uint32_t vek_cpdp_pvt_audio_optimizer_supported(uint32_t variant) { return variant == 0 ? 1u : 0u; }

}  // extern "C"
