// Lt/Rt 3D upmixer: reads a stereo pair as a matrix-encoded signal, steers
// its directional part per partition over the output layout, spreads the
// rest with complex passive gains over the current and two delayed blocks,
// and equalizes each partition's summed output power to the input power.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "ltrt3d_curve.h"
#include "vek/ltrt3d.h"

namespace {

constexpr uint32_t kPartitions = 20;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kBandsPerSlot = 80;
constexpr uint32_t kMaxOutputs = 12;
constexpr uint32_t kLfe = 3;  // the core's bass channel, never written here
constexpr float kFlush = 1.1754944e-38f;
constexpr uint64_t kMemoryBytes = 17025;
constexpr uint64_t kScratchBytes = 20466;

struct DelayAtten {
  float a, b1, b2;
};

}  // namespace

// {a, b1, b2} per partition: the weights of the current block and of the two
// delayed ones in the diffuse path, a^2 + 2 b^2 = 1; partitions 0-12 share
// one value at every rate.
#define VEK_LTRT3D_SHARED 0.81585f, 0.408894f, 0.408894f
#define VEK_LTRT3D_SHARED13                                                                                    \
  VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED,              \
      VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED,          \
      VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED
extern "C" {
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ[60] = {
    VEK_LTRT3D_SHARED13,           0.831102f, 0.393237f, 0.393237f, 0.865238f, 0.354516f, 0.354516f,
    0.89886f,  0.309879f, 0.309879f, 0.923241f, 0.271685f, 0.271685f, 0.941738f, 0.237834f, 0.237834f,
    0.96099f,  0.195575f, 0.195575f, 0.96099f,  0.195575f, 0.195575f};
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1[60] = {
    VEK_LTRT3D_SHARED13,           0.835528f, 0.388518f, 0.388518f, 0.863603f, 0.356504f, 0.356504f,
    0.895087f, 0.315294f, 0.315294f, 0.922829f, 0.272385f, 0.272385f, 0.940967f, 0.239355f, 0.239355f,
    0.95913f,  0.200088f, 0.200088f, 0.979447f, 0.142626f, 0.142626f};
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ[60] = {
    VEK_LTRT3D_SHARED13,           0.8366f,   0.387363f, 0.387363f, 0.866808f, 0.352593f, 0.352593f,
    0.896351f, 0.313493f, 0.313493f, 0.923241f, 0.271685f, 0.271685f, 0.942689f, 0.235942f, 0.235942f,
    0.959646f, 0.198846f, 0.198846f, 0.981904f, 0.133912f, 0.133912f};
}
#undef VEK_LTRT3D_SHARED13
#undef VEK_LTRT3D_SHARED

namespace {

struct SmoothedStats {
  float power[kPartitions];        // T
  float difference[kPartitions];   // D
  float correlation[kPartitions];  // C
  float quadrature[kPartitions];   // Q
  float output_power[kPartitions]; // Po
};

// Complex gains of one block for the current, previous and two-back block.
struct BlockGains {
  zyl_cplx k[3][2][kMaxOutputs][kPartitions];  // [delay][side][output][partition]
};

struct Scratch {
  ltrt3d_gain_records steering;
  ltrt3d_gain_records diffuse;
  BlockGains apply;
};
static_assert(sizeof(Scratch) + 31 <= kScratchBytes);
static_assert(sizeof(ltrt3d_gain_records) <= 4166 && sizeof(BlockGains) <= 12134);

zyl_cplx cmul(zyl_cplx a, zyl_cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
zyl_cplx scale(float s, zyl_cplx a) { return {s * a.re, s * a.im}; }
float flushed(float v) { return std::fabs(v) < kFlush ? 0.0f : v; }
float clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
uint32_t begin_of(const uint32_t* ends, uint32_t k) { return k == 0 ? 0 : ends[k - 1]; }

// The diffuse-share curve.
constexpr vek::device::FourPieceCubic kDiffuseCurve{{{0.8159339f, 0.7692698f, -0.15020928f, 0.086313136f},
                                                     {0.4268437f, 0.12576003f, -0.4911235f, 0.08819031f},
                                                     {0.26146197f, 0.15406795f, -0.15041819f, 0.05402074f},
                                                     {0.19628777f, 0.1734955f, -0.2540783f, 0.13687338f}}};
float diffuse_curve(float x) { return vek::device::evaluate(kDiffuseCurve, x); }

}  // namespace

struct ltrt3d_cqmf_state {
  const float* stats_alpha;
  const float* delay_atten;  // {a, b1, b2} per partition
  SmoothedStats stats;
  ltrt3d_direction_stats derived;
  uint32_t history_write;
  // Three blocks of the two inputs: [record][side][slot][band].
  alignas(32) zyl_cplx history[3][2][kSlots][kBandsPerSlot];
};
static_assert(sizeof(ltrt3d_cqmf_state) + 31 <= kMemoryBytes);

namespace {

uint32_t slot_count(const clvec_buffer* b) { return b->slots < kSlots ? b->slots : kSlots; }

// Smoothed pair statistics and the direction derived from them.
void stats_run(ltrt3d_cqmf_state* s, const clvec_buffer* buf, uint32_t in_l, uint32_t in_r, const uint32_t* ends) {
  const uint32_t slots = slot_count(buf);
  SmoothedStats& st = s->stats;
  ltrt3d_direction_stats& dv = s->derived;
  for (uint32_t k = 0; k < kPartitions; ++k) {
    double pl = 0, pr = 0, x = 0, y = 0;
    for (uint32_t t = 0; t < slots; ++t) {
      const zyl_cplx* l = buf->channel_table[in_l][t];
      const zyl_cplx* r = buf->channel_table[in_r][t];
      for (uint32_t b = begin_of(ends, k); b < ends[k]; ++b) {
        const double lr = static_cast<double>(l[b].re), li = static_cast<double>(l[b].im), rr = static_cast<double>(r[b].re), ri = static_cast<double>(r[b].im);
        pl += lr * lr + li * li;
        pr += rr * rr + ri * ri;
        x += lr * rr + li * ri;
        y += li * rr - lr * ri;
      }
    }
    const float a = s->stats_alpha[k];
    st.power[k] = flushed(a * static_cast<float>(pl + pr) + (1.0f - a) * st.power[k]);
    st.difference[k] = flushed(a * static_cast<float>(pl - pr) + (1.0f - a) * st.difference[k]);
    st.correlation[k] = flushed(a * static_cast<float>(2.0 * x) + (1.0f - a) * st.correlation[k]);
    st.quadrature[k] = flushed(a * static_cast<float>(2.0 * y) + (1.0f - a) * st.quadrature[k]);
    // A non-finite input must not stay in the smoothers: the partition starts afresh.
    if (!std::isfinite(st.power[k]) || !std::isfinite(st.difference[k]) || !std::isfinite(st.correlation[k]) ||
        !std::isfinite(st.quadrature[k]) || !std::isfinite(st.output_power[k])) {
      st.power[k] = st.difference[k] = st.correlation[k] = st.quadrature[k] = st.output_power[k] = 0.0f;
    }

    const float T = st.power[k];
    const float nd = T >= 1e-20f ? st.difference[k] / T : st.difference[k];
    const float nc = T >= 1e-20f ? st.correlation[k] / T : st.correlation[k];
    const float ns = T >= 1e-20f ? st.quadrature[k] / T : st.quadrature[k];
    dv.direction[k][0] = nc;
    dv.direction[k][1] = nd;
    dv.direction[k][2] = ns;
    const float g = std::sqrt(ns * ns + nd * nd + nc * nc);
    dv.m[k] = std::fmin(g, 1.0f);
    dv.hs[k] = clamp1(2.0f * 0.70710677f * ns);
    dv.hn[k] = g > 1e-10f ? clamp1(2.0f * 0.70710677f * ns / g) : 0.0f;
    const float h2 = nd * nd + nc * nc;
    const float den = std::fmax(1.0f - ns * ns, 0.38f);
    dv.q[k] = den >= h2 ? std::sqrt(h2 / den) : 1.0f;
  }
}

// Ear-level and height ranges of an output count (a fixed split: the first 6
// or 8 outputs ear level, the last 2 or 4 height).
uint32_t ear_count(uint32_t out_count) { return out_count == 8 ? 6u : 8u; }
uint32_t first_height(uint32_t out_count) { return out_count - (out_count == 8 ? 2u : 4u); }

void calc_diffuse_gains(uint32_t out_count, const float* passive, const ltrt3d_direction_stats& dv,
                        ltrt3d_gain_records* rec) {
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const float m = dv.m[k], hn = dv.hn[k];
    const float u = m * (1.0f - dv.q[k]);
    const float g1 = diffuse_curve(2.0f * ((1.0f - m) / 6.0f + (0.5f - 0.35f * hn) * u));
    const float hp = hn > 0.0f ? 0.7f * hn : 0.0f;
    const float g2 = diffuse_curve((2.0f / 3.0f) * (0.5f + 0.5f * dv.hs[k]) * (1.0f - m) + hp * u);
    auto set = [&](uint32_t o, float g) {
      const float* pg = passive + 4 * o;
      rec->left[o][k] = {clamp1(2.0f * g * pg[0]), clamp1(2.0f * g * pg[1])};
      rec->right[o][k] = {clamp1(2.0f * g * pg[2]), clamp1(2.0f * g * pg[3])};
    };
    for (uint32_t o = 0; o < ear_count(out_count); ++o) set(o, g1);
    for (uint32_t o = first_height(out_count); o < out_count; ++o) set(o, g2);
  }
}

void apply_gains(ltrt3d_cqmf_state* s, clvec_buffer* buf, const ltrt3d_upmix_plan* plan, const uint32_t* ends,
                 uint32_t out_count, Scratch* sc) {
  const uint32_t slots = slot_count(buf);
  const uint32_t w = s->history_write;
  const uint32_t bands = buf->bands < kBandsPerSlot ? buf->bands : kBandsPerSlot;
  for (uint32_t t = 0; t < slots; ++t) {
    std::memcpy(s->history[w][0][t], buf->channel_table[plan->input_left][t], bands * sizeof(zyl_cplx));
    std::memcpy(s->history[w][1][t], buf->channel_table[plan->input_right][t], bands * sizeof(zyl_cplx));
  }
  const uint32_t rec[3] = {w, (w + 2) % 3, (w + 1) % 3};  // current, previous, two back
  s->history_write = (w + 1) % 3;
  if (slots == 0) return;

  const ltrt3d_upmix_coefs* co = plan->coefs;
  BlockGains& K = sc->apply;
  for (uint32_t o = 0; o < out_count; ++o)
    for (uint32_t k = 0; k < kPartitions; ++k) {
      const DelayAtten da{s->delay_atten[3 * k], s->delay_atten[3 * k + 1], s->delay_atten[3 * k + 2]};
      const zyl_cplx S[2] = {sc->steering.left[o][k], sc->steering.right[o][k]};
      const zyl_cplx G[2] = {sc->diffuse.left[o][k], sc->diffuse.right[o][k]};
      for (int side = 0; side < 2; ++side) {
        K.k[0][side][o][k] = {0.5f * S[side].re + 0.5f * da.a * G[side].re,
                              0.5f * S[side].im + 0.5f * da.a * G[side].im};
        K.k[1][side][o][k] = scale(0.5f * co->delay_mix_1[o] * da.b1, G[side]);
        K.k[2][side][o][k] = scale(0.5f * co->delay_mix_2[o] * da.b2, G[side]);
      }
    }

  for (uint32_t t = 0; t < slots; ++t)
    for (uint32_t o = 0; o < out_count; ++o) {
      if (o == kLfe) continue;
      zyl_cplx* y = buf->channel_table[o][t];
      std::memset(y, 0, kBandsPerSlot * sizeof(zyl_cplx));
      const zyl_cplx* x[2][3];
      for (int side = 0; side < 2; ++side)
        for (int d = 0; d < 3; ++d) x[side][d] = s->history[rec[d]][side][t];
      for (uint32_t k = 0; k < kPartitions; ++k) {
        zyl_cplx g[2][3];
        for (int side = 0; side < 2; ++side)
          for (int d = 0; d < 3; ++d) g[side][d] = K.k[d][side][o][k];
        for (uint32_t b = begin_of(ends, k); b < ends[k]; ++b) {
          zyl_cplx acc{0.0f, 0.0f};
          for (int side = 0; side < 2; ++side)
            for (int d = 0; d < 3; ++d) {
              const zyl_cplx p = cmul(g[side][d], x[side][d][b]);
              acc.re += p.re;
              acc.im += p.im;
            }
          y[b] = scale(2.0f, acc);
        }
      }
    }
}

// Smoothed power of the summed outputs (all but the bass channel).
void stats_post_run4(ltrt3d_cqmf_state* s, const clvec_buffer* buf, const uint32_t* ends, uint32_t out_count) {
  const uint32_t slots = slot_count(buf);
  for (uint32_t k = 0; k < kPartitions; ++k) {
    double pn = 0;
    for (uint32_t t = 0; t < slots; ++t) {
      const zyl_cplx* y[kMaxOutputs];
      for (uint32_t o = 0; o < out_count; ++o) y[o] = buf->channel_table[o][t];
      for (uint32_t b = begin_of(ends, k); b < ends[k]; ++b) {
        float re = 0.0f, im = 0.0f;
        for (uint32_t o = 0; o < out_count; ++o) {
          if (o == kLfe) continue;
          re += 0.0625f * y[o][b].re;
          im += 0.0625f * y[o][b].im;
        }
        pn += (static_cast<double>(re) * static_cast<double>(re) + static_cast<double>(im) * static_cast<double>(im)) * 256.0;
      }
    }
    const float a = s->stats_alpha[k];
    float& po = s->stats.output_power[k];
    po = flushed(a * static_cast<float>(pn) + (1.0f - a) * po);
    if (!std::isfinite(po)) po = 0.0f;
  }
}

// Brings the smoothed power of the summed outputs to 2.0486 times the input's.
void apply_deq_gain(const ltrt3d_cqmf_state* s, clvec_buffer* buf, const uint32_t* ends, uint32_t out_count) {
  const uint32_t slots = slot_count(buf);
  float f[kPartitions];
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const float T = s->stats.power[k], po = s->stats.output_power[k];
    const float g = T >= 1e-9f && po >= 1e-9f ? 0.71565f * std::sqrt(0.25f * T / po) : 0.25f;
    f[k] = 4.0f * g;
  }
  for (uint32_t o = 0; o < out_count; ++o) {
    if (o == kLfe) continue;
    for (uint32_t t = 0; t < slots; ++t) {
      zyl_cplx* y = buf->channel_table[o][t];
      for (uint32_t k = 0; k < kPartitions; ++k)
        for (uint32_t b = begin_of(ends, k); b < ends[k]; ++b) y[b] = scale(f[k], y[b]);
    }
  }
}

void clear_stats(ltrt3d_cqmf_state* s) { std::memset(&s->stats, 0, sizeof s->stats); }

}  // namespace

extern "C" {

const ltrt3d_version* VEK_CPDP_PVT_ltrt3d_get_version(void) {
  static const ltrt3d_version kVersion{{1, 0, 0, 0}};
  return &kVersion;
}

uint64_t VEK_CPDP_PVT_ltrt3d_apply_gains_query_scratch(void) { return 12134; }
uint64_t VEK_CPDP_PVT_ltrt3d_diffuse_gains_query_scratch(void) { return 4166; }
uint64_t VEK_CPDP_PVT_ltrt3d_stats_query_scratch(void) { return 444; }
uint64_t VEK_CPDP_PVT_ltrt3d_steering_gains_query_scratch(void) { return 4166; }

void VEK_CPDP_PVT_ltrt3d_cqmf_set_upmix_plan(uint32_t layout_714, const uint32_t* input_pair,
                                             const uint32_t* channel_map, ltrt3d_upmix_plan* plan) {
  plan->coefs = layout_714 != 0 ? &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_714 : &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512;
  plan->out_count = layout_714 != 0 ? 12 : 8;
  plan->channel_map = channel_map;
  plan->input_left = input_pair[0];
  plan->input_right = input_pair[1];
}

void VEK_CPDP_PVT_ltrt3d_stats_init(ltrt3d_cqmf_state* s) { clear_stats(s); }
void VEK_CPDP_PVT_ltrt3d_stats_reset(ltrt3d_cqmf_state* s) { clear_stats(s); }

uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_memory(void) { return kMemoryBytes; }
uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(void) { return kScratchBytes; }

ltrt3d_cqmf_state* VEK_CPDP_PVT_ltrt3d_cqmf_init(uint64_t sample_rate, void* memory) {
  auto* s = vek::device::align_up<ltrt3d_cqmf_state>(memory, 32);
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  if (sample_rate == 32000) {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ;
  } else if (sample_rate == 44100) {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1;
  } else {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ;
  }
  return s;
}

void VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state* s) {
  clear_stats(s);
  s->history_write = 0;
  std::memset(s->history, 0, sizeof s->history);
}

void VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state* s, clvec_buffer* buffer, const ltrt3d_upmix_plan* plan,
                                      const uint32_t* partition_ends, uint32_t out_channels, void* scratch) {
  auto* sc = vek::device::align_up<Scratch>(scratch, 32);
  stats_run(s, buffer, plan->input_left, plan->input_right, partition_ends);
  VEK_CPDP_PVT_ltrt3d_calc_steering_gains(out_channels, plan->coefs->pan_matrix, &s->derived, &sc->steering);
  calc_diffuse_gains(out_channels, plan->coefs->passive_gains, s->derived, &sc->diffuse);
  apply_gains(s, buffer, plan, partition_ends, out_channels, sc);
  stats_post_run4(s, buffer, partition_ends, out_channels);
  apply_deq_gain(s, buffer, partition_ends, out_channels);
  buffer->channels = out_channels;
}

}  // extern "C"
