// Speaker virtualizer: coefficient sets from a rigid-sphere head model with
// their cutoff search, and the pair filter that keeps the centre out of the
// filtering; the crosstalk-cancelling stage of the front pair.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "vek/speaker_virtualizer.h"

#include "speaker_virtualizer_tables.h"
#include "vek/level_math.h"

namespace {

const float kSmoothCoef[20] = {0.9866f, 0.9861f, 0.9855f, 0.9848f, 0.9841f, 0.9833f, 0.9824f,
                               0.9814f, 0.9803f, 0.9791f, 0.9777f, 0.976f,  0.9742f, 0.972f,
                               0.9695f, 0.9664f, 0.9626f, 0.9579f, 0.9518f, 0.9437f};

template <class T>
T* at(void* m, uint64_t offset) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(m) + offset) & ~uintptr_t{31});
}


constexpr uint32_t kBands = 77;

// The cutoff frequency in Hz for speaker angles 1 to 30 degrees.
const uint32_t kCutoffHz[30] = {56954, 27507, 17970, 13285, 10510, 8679, 7382, 6416, 5670, 5076,
                                4593,  4192,  3854,  3565,  3316,  3099, 2908, 2738, 2587, 2452,
                                2329,  2218,  2117,  2024,  1939,  1861, 1789, 1722, 1660, 1602};

struct Cx {
  float re, im;
};
Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
Cx operator*(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Cx conj(Cx a) { return {a.re, -a.im}; }
float norm(Cx a) { return a.re * a.re + a.im * a.im; }

float wrap(float x) { return x > 0.5f ? x - 1.0f : x; }
// e^(-j 2 pi x).
Cx unit_phasor(float x) {
  const float phase = (x * -1.5707964f) * 4.0f;
  return {cosf(phase), sinf(phase)};
}

// Angle folded into -90..90 degrees, magnitude.
float folded_magnitude(int32_t a) {
  if (a > 90) a = 180 - a;
  else if (a < -90) a = -180 - a;
  return static_cast<float>(a < 0 ? -a : a);
}

// Rigid-sphere head: first-order head-shadow filter per ear, far-ear delay.
struct HeadModel {
  float i0, i1, c0, c1, delay;
  HeadModel(float theta, float half_rate) {
    const float w = (1.0f / half_rate) * 476.3889f;
    const float q = theta * 0.004363323f;
    const float sn = sinf(4.0f * q);
    const float alpha = 0.25f + 0.25f * sn, beta = 0.25f - 0.25f * sn;
    const float n = std::max(fabsf(w + alpha) + fabsf(w - alpha), fabsf(w + beta) + fabsf(w - beta));
    const float g = 0.5f * (1.0f / n);
    i0 = g * (w + alpha);
    i1 = g * (w - alpha);
    c0 = g * (w + beta);
    c1 = g * (w - beta);
    delay = (half_rate * 0.0020991254f) * (q + 0.25f * sn);
  }
  Cx near(Cx z) const { return {i0 + i1 * z.re, i1 * z.im}; }
  Cx far(Cx z, float nu) const {
    const float y = delay * nu;
    return Cx{c0 + c1 * z.re, c1 * z.im} * unit_phasor(wrap(y - floorf(y)));
  }
};

// Scales each band up to 2 kHz by 2^(log2(Q) * exponent), Q the filter pair's
// mean power over 61 listening positions on a line 0.6858 m away.
void normalise_on_listening_line(sv_coefs* s, const float* band_norm_freq, uint32_t sample_rate,
                                 int32_t speaker_angle, const float* band_exponent) {
  int32_t offset_index = speaker_angle < 0 ? -speaker_angle : speaker_angle;
  if (offset_index > 30) offset_index = 30;  // the offset table ends at 30 degrees
  const float lateral = static_cast<float>(0.6858 * std::tan(offset_index * (3.14159265358979323846 / 180.0)));
  float t_left[61], t_right[61];
  float position = -0.2286f;
  for (int i = 0; i < 61; ++i) {
    t_left[i] = sqrtf((position + lateral) * (position + lateral) + 0.47032163f) * 0.011661808f * 6.2831855f;
    t_right[i] = sqrtf((position - lateral) * (position - lateral) + 0.47032163f) * 0.011661808f * 6.2831855f;
    position += 0.00762f;
  }
  const float rate = static_cast<float>(sample_rate);
  for (uint32_t k = 0; k < kBands; ++k) {
    const uint32_t f = static_cast<uint32_t>(floorf(band_norm_freq[k] * rate));
    if (f > 2000) continue;
    const float hz = static_cast<float>(f);
    const Cx a{s->coef_xx[k].re, s->coef_xx[k].im}, b{s->coef_xy[k].re, s->coef_xy[k].im};
    float power = 0.0f;
    for (int i = 0; i < 61; ++i) {
      const float pl = -t_left[i] * hz, pr = -t_right[i] * hz;
      const Cx v = a * Cx{cosf(pl), sinf(pl)} + b * Cx{cosf(pr), sinf(pr)};
      power += v.re * v.re;
      power += v.im * v.im;
    }
    const float q = power * 0.016129032f;
    const float g = VEK_CPDP_PVT_hdr_P2powP(VEK_CPDP_PVT_hdr_Plog2P_poly3(q) * band_exponent[k]);
    s->coef_xx[k] = {a.re * g, a.im * g};
    s->coef_xy[k] = {b.re * g, b.im * g};
  }
}

// The cutoff band: 1 + the band nearest the speaker angle's cutoff frequency
// (the lower one on a tie); the cutoff partition: the first of the examined
// partitions that holds band cutoff - 1, else `fallback`.
void cutoff(const uint32_t* f, uint32_t band_count, const uint32_t* partition_end, uint32_t examined,
            uint32_t fallback, int32_t speaker_angle, uint32_t* cutoff_band, uint32_t* cutoff_partition) {
  const int32_t magnitude = speaker_angle < 0 ? -speaker_angle : speaker_angle;
  if (magnitude < 1 || magnitude > 30 || band_count == 0) {
    *cutoff_band = band_count;
    *cutoff_partition = fallback;
    return;
  }
  const uint32_t fc = kCutoffHz[magnitude - 1];
  uint32_t band;
  if (f[0] > fc) {
    band = 0;
  } else if (f[band_count - 1] < fc) {
    band = band_count;
  } else {
    uint32_t lo = 0, hi = band_count - 1;
    band = UINT32_MAX;
    for (uint32_t it = 0; band_count > 2 && it < band_count && hi - lo >= 2; ++it) {
      const uint32_t mid = (lo + hi) / 2;
      if (f[mid] == fc) {
        band = mid + 1;
        break;
      }
      if (f[mid] < fc) lo = mid;
      else hi = mid;
    }
    if (band == UINT32_MAX) band = (hi == 0 || hi >= band_count) ? hi : (fc - f[hi - 1] > f[hi] - fc ? hi + 1 : hi);
  }
  *cutoff_band = band;
  uint32_t partition = fallback;
  for (uint32_t p = 1; p <= examined; ++p) {
    if (partition_end[p - 1] > band - 1u) {
      partition = p;
      break;
    }
  }
  *cutoff_partition = partition;
}

// A smoothed level: denormals flush to 0, and a non-finite value restarts
// from 0 so one bad band cannot hold the levels for good.
float smoothed(float v) { return std::fabs(v) < 1.1754944e-38f || !std::isfinite(v) ? 0.0f : v; }

// c + a * u + b * v, each part accumulated onto c with fused multiply-adds.
zyl_cplx filtered(Cx c, zyl_cplx a, Cx u, zyl_cplx b, Cx v) {
  float re = fmaf(a.re, u.re, c.re);
  re = fmaf(-a.im, u.im, re);
  re = fmaf(b.re, v.re, re);
  re = fmaf(-b.im, v.im, re);
  float im = fmaf(a.re, u.im, c.im);
  im = fmaf(a.im, u.re, im);
  im = fmaf(b.re, v.im, im);
  im = fmaf(b.im, v.re, im);
  return {re, im};
}

const float kLevelSmoothing[3] = {0.97368598f, 0.97139198f, 0.96078902f};

// The crosstalk tables' grid index (6, 8, 10, 12, 15, 20, 25, 30 degrees) of a
// speaker angle, rounded to the grid.
uint32_t crosstalk_angle_index(uint32_t angle) {
  const uint32_t below[7] = {8, 10, 12, 14, 18, 23, 28};
  uint32_t i = 0;
  while (i < 7 && angle >= below[i]) ++i;
  return i;
}

// One-pole smoothing of a group power; a non-finite result restarts from 0 so
// one bad band cannot hold the gain for good.
float smoothed_power(float power, float a, float old) {
  const float v = power - a * power + a * old;
  return std::isfinite(v) ? v : 0.0f;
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

sv_coefs* VEK_CPDP_PVT_sv_coefs_gen(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                                    const uint32_t* band_freq_hz, const uint32_t* partition_end,
                                    uint32_t sample_rate, const int32_t angles[2], uint64_t reserved,
                                    const float* band_exponent, void* memory) {
  if (reserved != 0) return nullptr;
  sv_coefs* s = VEK_CPDP_PVT_sv_coefs_init(band_count, partition_count, memory);
  const float half_rate = static_cast<float>(sample_rate >> 1);
  const HeadModel speaker(folded_magnitude(angles[1]), half_rate);
  const HeadModel source(folded_magnitude(angles[0]), half_rate);
  for (uint32_t k = 0; k < kBands; ++k) {
    const float nu = band_norm_freq[k];
    const Cx z = unit_phasor(wrap(nu));
    const Cx hs_i = speaker.near(z), hs_c = speaker.far(z, nu);
    const Cx hv_i = source.near(z), hv_c = source.far(z, nu);
    const Cx delta = (hs_i - hs_c) * (hs_i + hs_c);
    const Cx n1 = hs_i * hv_i - hs_c * hv_c;
    const Cx n2 = hs_i * hv_c - hv_i * hs_c;
    const Cx p1 = n1 * conj(delta), p2 = n2 * conj(delta);
    const float r = sqrtf(1.0f / (norm(p1) + norm(p2)));
    s->coef_xx[k] = {p1.re * r, p1.im * r};
    s->coef_xy[k] = {p2.re * r, p2.im * r};
  }
  if (band_exponent != nullptr) normalise_on_listening_line(s, band_norm_freq, sample_rate, angles[1], band_exponent);
  cutoff(band_freq_hz, kBands, partition_end, 19, 20, angles[1], &s->cutoff_band, &s->cutoff_partition);
  return s;
}

void VEK_CPDP_PVT_sv_get_cutoff_bins(const uint32_t* band_freq_hz, uint32_t band_count, const uint32_t* partition_end,
                                     uint32_t partition_count, int32_t speaker_angle, uint32_t* cutoff_band,
                                     uint32_t* cutoff_partition) {
  cutoff(band_freq_hz, band_count, partition_end, partition_count, partition_count, speaker_angle, cutoff_band,
         cutoff_partition);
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

void VEK_CPDP_PVT_sv_process(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                             const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count, uint64_t,
                             void* scratch) {
  const uint32_t partitions = coefs->cutoff_partition, cut = coefs->cutoff_band;
  const uint32_t end = partition_end[partitions - 1];
  float* centre_re = at<float>(scratch, 31);
  float* centre_im = centre_re + end;
  float* mid_energy = centre_im + end;
  float* side_energy = mid_energy + partitions;
  float* weight = side_energy + partitions;
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    zyl_cplx* x = x_slots[slot];
    zyl_cplx* y = y_slots[slot];
    for (uint32_t k = start_band; k < end; ++k) {  // x becomes the mid, y the side
      const zyl_cplx l = x[k], r = y[k];
      x[k] = {0.5f * l.re + 0.5f * r.re, 0.5f * l.im + 0.5f * r.im};
      y[k] = {0.5f * l.re - 0.5f * r.re, 0.5f * l.im - 0.5f * r.im};
    }
    uint32_t edge = start_band;
    for (uint32_t p = 0; p < partitions; ++p) {
      double mid_re = 0, mid_im = 0, side_re = 0, side_im = 0;
      for (uint32_t k = edge; k < partition_end[p]; ++k) {
        const double mr = static_cast<double>(x[k].re), mi = static_cast<double>(x[k].im), sr = static_cast<double>(y[k].re), si = static_cast<double>(y[k].im);
        mid_re += mr * mr;
        mid_im += mi * mi;
        side_re += sr * sr;
        side_im += si * si;
      }
      edge = std::max(edge, partition_end[p]);
      mid_energy[p] = static_cast<float>(mid_re + mid_im);
      side_energy[p] = static_cast<float>(side_re + side_im);
    }
    for (uint32_t p = 0; p < partitions; ++p) {
      const float a = coefs->partition_smooth_coef[p];
      const float m = smoothed(fmaf(a, state->mid_level[p], (1.0f - a) * mid_energy[p]));
      const float sd = smoothed(fmaf(a, state->side_level[p], (1.0f - a) * side_energy[p]));
      if (m != 0.0f) {
        weight[p] = std::clamp(1.0f - sqrtf(sd / m), 0.02f, 0.98f);
      } else {
        weight[p] = sd != 0.0f ? 0.98f : 0.02f;
      }
      state->mid_level[p] = m;
      state->side_level[p] = sd;
    }
    edge = start_band;
    for (uint32_t p = 0; p < partitions; ++p) {
      for (uint32_t k = edge; k < partition_end[p]; ++k) {
        centre_re[k] = weight[p] * x[k].re;
        centre_im[k] = weight[p] * x[k].im;
      }
      edge = std::max(edge, partition_end[p]);
    }
    for (uint32_t k = start_band; k < cut; ++k) {
      const Cx c{centre_re[k], centre_im[k]};
      const Cx rest = Cx{x[k].re, x[k].im} - c, side{y[k].re, y[k].im};
      const Cx l = rest + side, r = rest - side;
      x[k] = filtered(c, coefs->coef_xx[k], l, coefs->coef_yx[k], r);
      y[k] = filtered(c, coefs->coef_yy[k], r, coefs->coef_xy[k], l);
    }
    for (uint32_t k = std::max(start_band, cut); k < end; ++k) {  // back to left and right
      const zyl_cplx m = x[k], sd = y[k];
      x[k] = {m.re + sd.re, m.im + sd.im};
      y[k] = {m.re - sd.re, m.im - sd.im};
    }
  }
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

uint64_t VEK_CPDP_PVT_asv_query_scratch(void) { return 0; }

void VEK_CPDP_PVT_asv_update(asv_state* s, uint32_t sample_rate, uint32_t angle) {
  if (s->sample_rate == sample_rate && s->angle == angle) return;
  const uint32_t rate = sample_rate == 44100 ? 1 : sample_rate == 32000 ? 2 : 0;
  if (sample_rate == 48000) s->rate_constant = 0.01061f;
  if (sample_rate == 44100) s->rate_constant = 0.0115428f;
  if (sample_rate == 32000) s->rate_constant = 0.0158727f;
  const uint32_t a = crosstalk_angle_index(angle);
  s->crosstalk_matrix = SV_XTC_MTX_COEFF_TAB[rate][a];
  s->speaker_matrix = SV_SPK_MTX_COEFF_TAB[rate][a];
  s->front_eq = SV_FRONT_EQ_TAB[rate];
  s->level_smoothing = kLevelSmoothing[rate];
  s->group_count = SV_AMB_EXT_BAND_NUM[rate][a] + 1;
  s->sample_rate = sample_rate;
  s->angle = angle;
}

void VEK_CPDP_PVT_asv_direction_eq(asv_state* s, clvec_buffer* main, clvec_buffer* side) {
  const float c = s->centre_split;
  if (c != 0.0f && main->slots != 0 && main->bands != 0 && main->channels > 2) {
    for (uint32_t t = 0; t < main->slots; ++t) {
      zyl_cplx* centre = main->channel_table[2][t];
      zyl_cplx* split = side->channel_table[0][t];
      for (uint32_t k = 0; k < main->bands; ++k) {
        split[k] = {c * centre[k].re, c * centre[k].im};
        centre[k] = {centre[k].re - split[k].re, centre[k].im - split[k].im};
      }
    }
  }
  if (s->front_eq == nullptr) return;
  for (uint32_t ch = 0; ch < main->channels; ++ch) {
    if (ch == 3) continue;  // the LFE
    for (uint32_t t = 0; t < main->slots; ++t) {
      zyl_cplx* v = main->channel_table[ch][t];
      for (uint32_t k = 0; k < main->bands; ++k) v[k] = {v[k].re * s->front_eq[k], v[k].im * s->front_eq[k]};
    }
  }
}

void VEK_CPDP_PVT_asv_process(asv_state* s, clvec_buffer* main, const clvec_buffer* side, uint32_t start_band,
                              const uint32_t* partition_ends) {
  const float a = s->level_smoothing;
  for (uint32_t t = 0; t < main->slots; ++t) {
    zyl_cplx* left = main->channel_table[0][t];
    zyl_cplx* right = main->channel_table[1][t];
    for (uint32_t g = 0; g < s->group_count; ++g) {
      const uint32_t lo = g == 0 ? 0 : partition_ends[g - 1], hi = partition_ends[g];
      double in = 0, out = 0, ear = 0;
      for (uint32_t b = lo; b < hi; ++b) {
        const float* xt = s->crosstalk_matrix + 4 * b;
        const float* sp = s->speaker_matrix + 4 * b;
        const Cx h = b < start_band ? Cx{1, 0} : Cx{xt[0], xt[1]};
        const Cx x = b < start_band ? Cx{0, 0} : Cx{xt[2], xt[3]};
        const Cx l{left[b].re, left[b].im}, r{right[b].re, right[b].im};
        const Cx l2 = h * l + x * r, r2 = h * r + x * l;
        const Cx p{sp[0], sp[1]}, q{sp[2], sp[3]};
        const Cx el = p * l2 + q * r2, er = p * r2 + q * l2;
        in += static_cast<double>(norm(l)) + static_cast<double>(norm(r));
        out += static_cast<double>(norm(l2)) + static_cast<double>(norm(r2));
        ear += static_cast<double>(norm(el)) + static_cast<double>(norm(er));
        left[b] = {l2.re, l2.im};
        right[b] = {r2.re, r2.im};
      }
      s->input_power[g] = smoothed_power(static_cast<float>(in), a, s->input_power[g]);
      s->crosstalk_power[g] = smoothed_power(static_cast<float>(out), a, s->crosstalk_power[g]);
      s->ear_power[g] = smoothed_power(static_cast<float>(ear), a, s->ear_power[g]);
      if (lo >= hi) continue;
      const float gain =
          sqrtf((2.0f * s->input_power[g] + 1e-16f) / (s->crosstalk_power[g] + s->ear_power[g] + 1e-16f));
      for (uint32_t b = lo; b < hi; ++b) {
        left[b] = {left[b].re * gain, left[b].im * gain};
        right[b] = {right[b].re * gain, right[b].im * gain};
      }
    }
  }
  for (uint32_t t = 0; t < side->slots && t < main->slots; ++t) {
    const zyl_cplx* centre = side->channel_table[0][t];
    zyl_cplx* left = main->channel_table[0][t];
    zyl_cplx* right = main->channel_table[1][t];
    for (uint32_t k = 0; k < side->bands; ++k) {
      const zyl_cplx c{centre[k].re * 0.707f, centre[k].im * 0.707f};
      left[k] = {left[k].re + c.re, left[k].im + c.im};
      right[k] = {right[k].re + c.re, right[k].im + c.im};
    }
  }
}


}  // extern "C"
