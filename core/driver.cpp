// The per-call driver. Prepare checks and records a call's input and side
// inputs and commits pending settings; process carves its buffers from the
// caller's scratch, brings each block into the band domain at half amplitude
// and hands it to the block pipeline.
#include "driver.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "analysis_bank.h"
#include "band_vectors.h"
#include "block_pipeline.h"
#include "carve.h"
#include "layout_converters.h"
#include "params.h"
#include "pcm_vectors.h"
#include "vek/mfb_d10ad_gain.h"
#include "vek/simd.h"

using vek::core::kMaxChannels;
using vek::core::kSlots;
using vek::core::kSlotVector;

namespace {

constexpr uint32_t kMaxBlocks = 8;            // blocks per call
constexpr uint32_t kMaxBandInputSlots = 32;   // 8 blocks of band-domain input
constexpr uint32_t kMaxBandInputBands = 64;   // the filter bank's bands at 32 to 48 kHz
constexpr uint32_t kSplitValues = 16;         // hybrid values of filter-bank bands 0 to 2
constexpr uint32_t kSplitBands = 3;
constexpr uint32_t kMainBands = VEK_CPDP_HYBRID_BANDS;  // bands the modules see
constexpr float kHalf = 0.5f;                 // the band domain carries the input at half amplitude
constexpr float kQ15 = 0x1p-15f;
constexpr float kQ31 = 0x1p-31f;

constexpr vek_cpdp_process_output kInitialResult = {0x7fffffff, 0x7fffffff, 0, 0, 0x7fffffff};

// Bytes of one element of each sample type code (0 for a code without one).
uint32_t element_bytes(uint32_t type) {
  static const uint32_t kBytes[9] = {0, 1, 0, 4, 2, 4, 8, 4, 8};
  return type < 9 ? kBytes[type] : 0;
}

// The types the core reads and writes as PCM.
bool is_pcm_type(uint32_t type) { return type >= VEK_CPDP_SAMPLE_F32 && type <= VEK_CPDP_SAMPLE_F64; }

// The input layouts the core takes: mono, stereo, 5.1, 7.1, 5.1.2, 7.1.2,
// 5.1.4 and 7.1.4, each with its channel count. Any other word (fields that do
// not add up to the total, such as 0x26 or 0x9158, or a layout the core's
// channel order does not describe) would send the pipeline and the layout
// converters to channels the buffers do not hold.
bool is_input_layout(uint32_t format, uint32_t channels) {
  using namespace vek::core;
  static const uint32_t kLayouts[] = {kMonoFormat, kStereoFormat, kFormat51,  kFormat71,
                                      kFormat512,  kFormat712,    kFormat514, kFormat714};
  return format_total(format) == channels && std::find(std::begin(kLayouts), std::end(kLayouts), format) !=
                                                 std::end(kLayouts);
}

// A PCM description whose first min(channels, 12) channel pointers can be used.
bool channel_pointers_present(const vek_cpdp_pcm_buffer& b) {
  const uint32_t n = std::min(b.channels, kMaxChannels);
  if (n == 0) return true;
  if (b.channel == nullptr) return false;
  for (uint32_t c = 0; c < n; ++c)
    if (b.channel[c] == nullptr) return false;
  return true;
}

// A band-domain input whose band count fits the ring and whose slots of its
// first min(channels, 12) channels are all there.
bool band_input_usable(const clvec_buffer& b) {
  if (b.bands == 0 || b.bands > kMaxBandInputBands) return false;
  const uint32_t n = std::min(b.channels, kMaxChannels);
  if (n == 0) return true;
  if (b.channel_table == nullptr) return false;
  for (uint32_t c = 0; c < n; ++c) {
    if (b.channel_table[c] == nullptr) return false;
    for (uint32_t s = 0; s < b.slots; ++s)
      if (b.channel_table[c][s] == nullptr) return false;
  }
  return true;
}

// Output channels of a configuration: the custom count with the custom
// matrix, else 2 for two-channel speaker rendering, else the mode's count.
uint32_t output_channels(uint32_t mode, uint32_t custom_flag, uint32_t custom_count, bool speaker_pair) {
  if (custom_flag != 0) return custom_count;
  return speaker_pair ? 2u : vek_cpdp_get_process_channels(mode);
}

bool speaker_mode(uint32_t mode) { return mode == 10 || mode == 11; }

// count samples, every step bytes, into floats through the sample's load.
template <class Load>
void convert_samples(float* out, const unsigned char* in, uint64_t step, uint32_t count, Load load) {
  for (uint32_t j = 0; j < count; ++j) out[j] = load(in + j * step);
}

// A T at p; memcpy, as the caller's buffers need no alignment.
template <class T>
T load_as(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One channel of one block into planar floats, count samples, every stride-th
// element of its sample type; the type is resolved once, outside the loop.
// The wider integer and the 64-bit float types, which the vector paths leave.
void convert_channel(float* out, const unsigned char* in, uint32_t type, uint64_t stride, uint32_t count) {
  const uint64_t step = stride * element_bytes(type);
  switch (type) {
    case VEK_CPDP_SAMPLE_S32:
      convert_samples(out, in, step, count,
                      [](const unsigned char* p) { return static_cast<float>(load_as<int32_t>(p)) * kQ31; });
      break;
    case VEK_CPDP_SAMPLE_Q31_IN_64:
      convert_samples(out, in, step, count, [](const unsigned char* p) {
        return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(load_as<uint64_t>(p)))) * kQ31;
      });
      break;
    case VEK_CPDP_SAMPLE_F64:
      convert_samples(out, in, step, count,
                      [](const unsigned char* p) { return static_cast<float>(load_as<double>(p)); });
      break;
    default:
      break;
  }
}

// The channels' pointers moved on by offset bytes, as pointers to E.
template <class E>
void channel_pointers(const E** out, const vek_cpdp_pcm_buffer& b, uint64_t offset, uint32_t channels) {
  for (uint32_t c = 0; c < channels; ++c)
    out[c] = reinterpret_cast<const E*>(static_cast<const unsigned char*>(b.channel[c]) + offset);
}

// One block of every input channel into planar floats, count samples from
// byte offset on: float and 16-bit input through the vector paths, the other
// types channel by channel.
void convert_input(float* const* planar, const vek_cpdp_pcm_buffer& input, uint64_t offset, uint32_t channels,
                   uint32_t count) {
  switch (input.sample_type) {
    case VEK_CPDP_SAMPLE_F32:
    case VEK_CPDP_SAMPLE_F32_ALT: {
      const float* in[kMaxChannels];
      channel_pointers(in, input, offset, channels);
      vek::core::pcm::to_planar<vek::core::pcm::Float32>(planar, in, channels, input.stride, count);
      break;
    }
    case VEK_CPDP_SAMPLE_S16: {
      const int16_t* in[kMaxChannels];
      channel_pointers(in, input, offset, channels);
      vek::core::pcm::to_planar<vek::core::pcm::Int16>(planar, in, channels, input.stride, count);
      break;
    }
    default:
      for (uint32_t c = 0; c < channels; ++c)
        convert_channel(planar[c], static_cast<const unsigned char*>(input.channel[c]) + offset, input.sample_type,
                        input.stride, count);
      break;
  }
}

// The buffers of one process call, carved from the scratch in this order: the
// room of the analysis buffer (12 channels of one slot of M values, unused: the
// analysis writes straight into the ring), the planar input (12 channels of a
// block), the hybrid buffer (12 channels of 4 slots of M + 16 values), above
// 48 kHz the main buffer (12 channels of 4 slots of 80 values), then the block
// pipeline's scratch. Pointer tables are 8-byte aligned, every vector 32-byte
// aligned.
struct CallBuffers {
  float** planar;
  zyl_cplx*** hybrid_table;
  zyl_cplx** hybrid_slots;    // 48 entries, channel-major
  zyl_cplx* hybrid_vectors;
  zyl_cplx*** main_table;     // above 48 kHz only
  zyl_cplx** main_slots;
  zyl_cplx* main_vectors;
  void* pipeline;
};

CallBuffers carve_call_buffers(void* scratch, uint32_t m, uint32_t samples) {
  vek::core::Carver carver(scratch);
  CallBuffers b{};
  carver.take<zyl_cplx**>(kMaxChannels, 8);
  carver.take<zyl_cplx*>(kMaxChannels, 8);
  carver.take<zyl_cplx>(static_cast<uint64_t>(kMaxChannels) * m, 32);
  b.planar = carver.take<float*>(kMaxChannels, 8);
  float* planar = carver.take<float>(static_cast<uint64_t>(kMaxChannels) * samples, 32);
  for (uint32_t c = 0; c < kMaxChannels; ++c) b.planar[c] = planar + static_cast<size_t>(c) * samples;
  b.hybrid_table = carver.take<zyl_cplx**>(kMaxChannels, 8);
  b.hybrid_slots = carver.take<zyl_cplx*>(kMaxChannels * kSlots, 8);
  b.hybrid_vectors = carver.take<zyl_cplx>(static_cast<uint64_t>(kMaxChannels) * kSlots * (m + 16), 32);
  if (m > 64) {
    b.main_table = carver.take<zyl_cplx**>(kMaxChannels, 8);
    b.main_slots = carver.take<zyl_cplx*>(kMaxChannels * kSlots, 8);
    b.main_vectors = carver.take<zyl_cplx>(static_cast<uint64_t>(kMaxChannels) * kSlots * kSlotVector, 32);
  }
  b.pipeline = carver.raw(0);
  return b;
}

// A band buffer of 12 channels of 4 slots over contiguous channel-major
// vectors of length values, every slot pointer at its own vector.
clvec_buffer rebuild(zyl_cplx*** table, zyl_cplx** slots, zyl_cplx* vectors, uint32_t length, uint32_t channels,
                     uint32_t bands) {
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    table[c] = slots + c * kSlots;
    for (uint32_t s = 0; s < kSlots; ++s) table[c][s] = vectors + static_cast<size_t>(c * kSlots + s) * length;
  }
  return clvec_buffer{channels, kSlots, bands, table, kMaxChannels, kSlots, length};
}

// One slot of every input channel into the hybrid buffer: the delayed bands 3
// to M - 1 out of the ring entry first, then the new slot (filter-bank
// analysis, or the caller's bands) at half amplitude into that entry, then the
// split of its bands 0 to 2; the ring moves on by one. The analysis halves its
// band values as it writes them, exactly as a copy times 0.5 would.
void analyse_slot(vek_cpdp_state* s, const CallBuffers& b, clvec_buffer& hybrid, uint32_t channels,
                  uint32_t block, uint32_t slot, uint32_t legacy) {
  vek::core::AnalysisSide& a = s->analysis;
  const vek_cpdp_rate_config* rate = s->rate;
  const uint32_t m = rate->samples_per_block / 4;
  zyl_cplx** entry = a.ring[a.ring_position];
  for (uint32_t c = 0; c < channels; ++c)
    vek::core::copy_bands(hybrid.channel_table[c][slot] + kSplitValues, entry[c] + kSplitBands, m - kSplitBands);

  const clvec_buffer* band_input = s->band_input;
  if (band_input == nullptr) {
    const float* in[kMaxChannels];
    for (uint32_t c = 0; c < channels; ++c) in[c] = b.planar[c] + static_cast<size_t>(slot) * m;
    const float** in_table[1] = {in};
    zyl_cplx** out_table[1] = {entry};
    if (legacy != 0)
      vek::dsp::d10ad_analysis_legacy_with_gain(a.bank, rate->prototype, rate->twiddles, b.pipeline, channels, 1, m,
                                                out_table, in_table, kHalf);
    else
      vek::dsp::d10ad_analysis_with_gain(a.bank, rate->prototype, rate->twiddles, b.pipeline, channels, 1, m,
                                         out_table, in_table, kHalf);
  } else {
    // Band-domain input exists only at 64 bands; bands the caller does not
    // give are zero, so no earlier analysis remains in the entry.
    const uint32_t bands = band_input->bands;
    for (uint32_t c = 0; c < channels; ++c) {
      vek::core::scale_bands(entry[c], band_input->channel_table[c][kSlots * block + slot], kHalf, bands);
      if (bands < m) vek::core::zero_bands(entry[c] + bands, m - bands);
    }
  }

  for (uint32_t c = 0; c < channels; ++c) {
    zyl_cplx* out = hybrid.channel_table[c][slot];
    if (legacy != 0)
      ZYL_CLhybrid_analysisCL(a.hybrid[c], out, entry[c]);
    else
      VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(a.split, rate->split, c, out, entry[c]);
  }
  a.ring_position = (a.ring_position + 1) % a.ring_length;
}

}  // namespace

extern "C" {

const int32_t VEK_CPDP_PVT_A_IDENTITY_ORIENTATION[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

uint32_t prepare_metadata(vek_cpdp_state* s, uint32_t input_format, const int64_t* steering,
                          const int32_t* downmix, const int32_t* custom_drc, uint32_t reopen_request,
                          const int32_t* orientation) {
  const uint32_t n_in = s->band_input != nullptr ? s->band_input->channels : s->input.channels;
  const uint32_t old_n = s->input_channels;
  // Output channels of the committed configuration before this call's commit
  // (effective values are written only here, on this thread).
  const uint32_t before =
      output_channels(s->output_mode_eff, s->custom_flag_eff, s->custom_count_eff, s->sv_mode_applied == 2);

  vek_cpdp_leveler_settings& leveler = s->leveler;
  if (custom_drc != nullptr) {
    leveler.custom_drc_present = 1;
    std::memcpy(leveler.custom_drc.words, custom_drc, sizeof leveler.custom_drc.words);
  } else {
    leveler.custom_drc_present = 0;
  }
  s->orientation_matrix = orientation != nullptr ? orientation : VEK_CPDP_PVT_A_IDENTITY_ORIENTATION;

  // An input the core does not take commits nothing: its format word and
  // channel count are not recorded.
  if (!is_input_layout(input_format, n_in)) return 0;

  bool steering_given = steering != nullptr;
  for (uint32_t k = 0; steering_given && k < 5; ++k) steering_given = steering[k] != -1;
  if (steering_given) {
    static const uint32_t kPositions[5] = {0, 1, 2, 4, 5};
    s->external_weights_absent = 0;
    for (uint32_t k = 0; k < 5; ++k)
      s->steering.w[kPositions[k]] =
          static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(steering[k]))) * kQ31;
    s->steering.w[3] = 0.0f;
  } else {
    s->external_weights_absent = 1;
  }

  // The commit. A changed input waits for the mutex; otherwise a setter that
  // holds it keeps its values pending and the audio thread goes on. Requested
  // settings are read only with the mutex held.
  const bool changed = input_format != s->input_format || n_in != s->input_channels;
  uint32_t requested = before;
  if (changed) {
    s->input_format = input_format;
    s->input_channels = n_in;
    pthread_mutex_lock(&s->mutex);
    requested = output_channels(s->output_mode_req, s->custom_flag_req, s->custom_count_req,
                                speaker_mode(s->output_mode_req) && s->virtualizer.sv_mode[VEK_REQ] == 2);
    s->params_changed = 1;
    update_control(s);
    pthread_mutex_unlock(&s->mutex);
  } else if (pthread_mutex_trylock(&s->mutex) == 0) {
    update_control(s);
    pthread_mutex_unlock(&s->mutex);
  }

  // A new layout that also changes the output starts the analysis from
  // silence, as does PCM after band-domain input; new channels alone start
  // their own histories from silence.
  if (reopen_request != 0 || (changed && requested != before)) {
    analysis_filterbank_close(s);
    analysis_filterbank_open(s);
    s->analysis_reopen_pending = 0;
  } else if (changed && n_in > old_n) {
    for (uint32_t c = old_n; c < n_in; ++c) analysis_filterbank_reset_channel(s, c);
  }

  if (downmix != nullptr) {
    static const int32_t kLimits[4] = {23167, 28472, 23167, 30862};
    for (uint32_t k = 0; k < 4; ++k)
      s->downmix_coefs[k] = static_cast<float>(std::clamp(downmix[k], 0, kLimits[k])) * kQ15;
  } else {
    s->downmix_coefs[0] = 0.3535f;
    s->downmix_coefs[1] = s->output_mode_eff == 2 ? 0.435f : 0.5f;
    s->downmix_coefs[2] = 0.25f;
    s->downmix_coefs[3] = 0.0f;
  }

  // The committed configuration decides what process writes.
  return output_channels(s->output_mode_eff, s->custom_flag_eff, s->custom_count_eff,
                         speaker_mode(s->output_mode_eff) && s->virtualizer.sv_mode[VEK_EFF] == 2);
}

uint32_t vek_cpdp_prepare(vek_cpdp_state* s, uint32_t blocks, const vek_cpdp_pcm_buffer* input,
                          uint32_t input_format, const int64_t* steering, const int32_t* downmix,
                          const int32_t* custom_drc, const int32_t* orientation) {
  if (s == nullptr) return 0;
  s->prepared_channels = 0;
  if (input == nullptr) return 0;
  s->input = *input;
  s->blocks = blocks;
  // The analysis side reopens at the first PCM prepare that gets through
  // after band-domain input, even when prepares in between fail.
  if (s->band_input != nullptr) s->analysis_reopen_pending = 1;
  s->band_input = nullptr;
  if (blocks == 0 || blocks > kMaxBlocks) return 0;
  if (!is_pcm_type(input->sample_type) || !channel_pointers_present(*input)) return 0;
  s->prepared_channels =
      prepare_metadata(s, input_format, steering, downmix, custom_drc, s->analysis_reopen_pending, orientation);
  return s->prepared_channels;
}

uint32_t vek_cpdp_prepare_cqmf(vek_cpdp_state* s, clvec_buffer* input, uint32_t input_format,
                               const int64_t* steering, const int32_t* downmix, const int32_t* custom_drc,
                               const int32_t* orientation) {
  if (s == nullptr) return 0;
  s->prepared_channels = 0;
  if (input == nullptr) return 0;
  s->band_input = input;
  s->input.channels = 0;
  s->input.channel = nullptr;
  s->blocks = input->slots / kSlots;
  if (input->slots == 0 || input->slots > kMaxBandInputSlots || input->slots % kSlots != 0 ||
      s->info.sample_rate > 48000)
    return 0;
  if (!band_input_usable(*input)) return 0;
  s->prepared_channels = prepare_metadata(s, input_format, steering, downmix, custom_drc, 0, orientation);
  return s->prepared_channels;
}

vek_cpdp_process_output vek_cpdp_process(vek_cpdp_state* s, const vek_cpdp_pcm_buffer* output, void* scratch) {
  const vek::simd::FlushSubnormals flush;  // until the call returns
  vek_cpdp_process_output result = kInitialResult;
  if (s == nullptr || s->prepared_channels == 0 || scratch == nullptr || output == nullptr ||
      !is_pcm_type(output->sample_type) || !channel_pointers_present(*output))
    return result;
  const vek_cpdp_rate_config* rate = s->rate;
  const uint32_t samples = rate->samples_per_block;
  const uint32_t m = samples / 4;
  const uint32_t legacy = vek::core::legacy_mode(rate, s->info.flavour) ? 1u : 0u;
  const clvec_buffer* band_input = s->band_input;
  const uint32_t n_in = band_input != nullptr ? band_input->channels : s->input.channels;
  const CallBuffers b = carve_call_buffers(scratch, m, samples);

  const uint32_t out_channels = std::min(output->channels, kMaxChannels);
  const uint64_t out_step = static_cast<uint64_t>(samples) * output->stride * element_bytes(output->sample_type);
  const uint64_t in_step = static_cast<uint64_t>(samples) * s->input.stride * element_bytes(s->input.sample_type);
  for (uint32_t block = 0; block < s->blocks; ++block) {
    clvec_buffer hybrid = rebuild(b.hybrid_table, b.hybrid_slots, b.hybrid_vectors, m + 16, n_in, m + 13);

    void* out_pointers[kMaxChannels];
    for (uint32_t c = 0; c < out_channels; ++c)
      out_pointers[c] = static_cast<unsigned char*>(output->channel[c]) + block * out_step;
    vek_cpdp_pcm_buffer block_output = *output;
    block_output.channels = out_channels;
    block_output.channel = out_pointers;

    vek_cpdp_planar_buffer planar = {0, samples, b.planar, kMaxChannels, samples};
    if (band_input == nullptr) {
      planar.channels = n_in;
      convert_input(b.planar, s->input, block * in_step, n_in, samples);
    }

    for (uint32_t slot = 0; slot < kSlots; ++slot) analyse_slot(s, b, hybrid, n_in, block, slot, legacy);

    if (m == 64) {
      cqmf_process_channels(&result, s, &planar, &hybrid, nullptr, s->input_format, &block_output, legacy,
                            b.pipeline);
      continue;
    }
    // Above 48 kHz the modules get the 77 hybrid bands in the main buffer;
    // the hybrid buffer, its pointers moved past them, carries the rest.
    clvec_buffer main = rebuild(b.main_table, b.main_slots, b.main_vectors, kSlotVector, n_in, kMainBands);
    for (uint32_t c = 0; c < n_in; ++c)
      for (uint32_t slot = 0; slot < kSlots; ++slot)
        vek::core::copy_bands(main.channel_table[c][slot], hybrid.channel_table[c][slot], kMainBands);
    for (uint32_t i = 0; i < kMaxChannels * kSlots; ++i) b.hybrid_slots[i] += kMainBands;
    hybrid.bands = m - 64;
    cqmf_process_channels(&result, s, &planar, &main, &hybrid, s->input_format, &block_output, legacy,
                          b.pipeline);
  }
  return result;
}

}  // extern "C"
