// Speaker virtualizer: coefficient-set and state layouts with their queries;
// the coefficient generation and the processing are placeholders (a set that
// passes every band through, processing that leaves the bands alone).
#include <cstddef>
#include <cstring>

#include "vek/speaker_virtualizer.h"

namespace {

const float kSmoothCoef[20] = {0.9866f, 0.9861f, 0.9855f, 0.9848f, 0.9841f, 0.9833f, 0.9824f,
                               0.9814f, 0.9803f, 0.9791f, 0.9777f, 0.976f,  0.9742f, 0.972f,
                               0.9695f, 0.9664f, 0.9626f, 0.9579f, 0.9518f, 0.9437f};

template <class T>
T* at(void* m, uint64_t offset) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(m) + offset) & ~uintptr_t{31});
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_sv_coefs_query_memory(uint32_t band_count, uint32_t partition_count, int32_t symmetric) {
  return (symmetric != 0 ? 2ull : 4ull) * (8ull * band_count + 31) + 4ull * partition_count + 110;
}

sv_coefs* VEK_CPDP_PVT_sv_coefs_init(uint32_t band_count, uint32_t partition_count, void* memory) {
  auto* s = at<sv_coefs>(memory, 31);
  s->partition_smooth_coef = at<float>(memory, 110);
  s->coef_xx = s->coef_yy = at<zyl_cplx>(memory, 4ull * partition_count + 141);
  s->coef_xy = s->coef_yx = at<zyl_cplx>(memory, 4ull * partition_count + 110 + 8ull * band_count + 62);
  std::memcpy(s->partition_smooth_coef, kSmoothCoef, (partition_count < 20 ? partition_count : 20) * sizeof(float));
  return s;
}

// Placeholder: a set whose filter passes every band through unchanged.
sv_coefs* VEK_CPDP_PVT_sv_coefs_gen(uint32_t band_count, uint32_t partition_count, const float*, const uint32_t*,
                                    const uint32_t*, uint32_t, const int32_t*, uint64_t reserved, const float*,
                                    void* memory) {
  if (reserved != 0) return nullptr;
  sv_coefs* s = VEK_CPDP_PVT_sv_coefs_init(band_count, partition_count, memory);
  for (uint32_t k = 0; k < band_count; ++k) {
    s->coef_xx[k] = {1.0f, 0.0f};
    s->coef_xy[k] = {0.0f, 0.0f};
  }
  s->cutoff_band = 77;
  s->cutoff_partition = 20;
  return s;
}

int64_t VEK_CPDP_PVT_sv_query_memory(uint32_t partition_count) { return 8ll * partition_count + 109; }

uint64_t VEK_CPDP_PVT_sv_query_scratch(uint32_t band_count, uint32_t partition_count) {
  return 3ull * ((4ull * partition_count) | 3) + (((2ull * band_count + 6) * 4) | 31);
}

sv_state* VEK_CPDP_PVT_sv_clear_center_state(sv_state* s, uint32_t partition_count) {
  std::memset(s->mid_level, 0, partition_count * sizeof(float));
  std::memset(s->side_level, 0, partition_count * sizeof(float));
  return s;
}

sv_state* VEK_CPDP_PVT_sv_init(uint32_t partition_count, void* memory) {
  auto* s = at<sv_state>(memory, 31);
  s->mid_level = at<float>(memory, 78);
  s->side_level = at<float>(memory, 4ull * partition_count + 109);
  return VEK_CPDP_PVT_sv_clear_center_state(s, partition_count);
}

uint64_t VEK_CPDP_PVT_asv_query_memory(uint32_t groups) { return 16ull * groups + 243; }

asv_state* VEK_CPDP_PVT_asv_init(uint32_t groups, uint32_t sample_rate, uint32_t angle, void* memory) {
  auto* s = at<asv_state>(memory, 31);
  std::memset(s, 0, sizeof *s);
  const uint64_t array = 4ull * groups + 31;
  std::byte* after = reinterpret_cast<std::byte*>(s) + sizeof *s;
  s->input_power = at<float>(after, 31);
  s->crosstalk_power = at<float>(after, array + 31);
  s->ear_power = at<float>(after, 2 * array + 31);
  s->angle = 31;
  s->centre_split = 1.0f;
  VEK_CPDP_PVT_asv_reset(s, groups);
  VEK_CPDP_PVT_asv_update(s, sample_rate, angle);
  return s;
}

void VEK_CPDP_PVT_asv_reset(asv_state* s, uint32_t groups) {
  std::memset(s->input_power, 0, groups * sizeof(float));
  std::memset(s->crosstalk_power, 0, groups * sizeof(float));
  std::memset(s->ear_power, 0, groups * sizeof(float));
}

// Placeholder: remembers rate and angle; the tables come with the module.
void VEK_CPDP_PVT_asv_update(asv_state* s, uint32_t sample_rate, uint32_t angle) {
  if (s->sample_rate == sample_rate && s->angle == angle) return;
  s->sample_rate = sample_rate;
  s->angle = angle;
}

void VEK_CPDP_PVT_asv_direction_eq(asv_state*, clvec_buffer*, clvec_buffer*) {}
void VEK_CPDP_PVT_asv_process(asv_state*, clvec_buffer*, const clvec_buffer*, uint32_t, const uint32_t*) {}
void vek_speaker_virtualizer_process_channel(sv_channel_group_state*, zyl_cplx**, zyl_cplx**, uint32_t,
                                             const uint32_t*, const uint32_t*, uint32_t, int32_t, int32_t,
                                             uint32_t, uint32_t, void*, float) {}

}  // extern "C"
