// The built-in height records: their direct filters rebuild the object
// renderer's ear responses (evaluated here in double precision from the
// renderer's built-in HRTF model), and the reverberation's decay, ear
// coherence and level, measured on impulse responses through the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "band_buffer.h"
#include "vek/hp_height.h"
#include "vek/kestrin_geometry.h"

namespace {

using cd = std::complex<double>;
using vek::test::BandBuffer;
// Slots are stored with 80 bands, a multiple of four, of which the first 77 carry signal; the
// records test expects zeros in the other three.
constexpr uint32_t kBands = 77, kSlotBands = 80, kSlots = 4;

struct Family {
  uint32_t rate;
  const hp_height_coefs* records;
  const kestrin_pca_tuning* pca;
};
const Family kFamilies[] = {
    {32000, VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR32K, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ},
    {44100, VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR44K1, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ},
    {48000, VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ},
};
// The bed the core gives the left channel of each pair, per layout record.
const std::vector<uint32_t> kRecordBeds[4] = {{1, 7, 11}, {1, 5, 7, 11}, {1, 7, 9, 13}, {1, 5, 7, 9, 13}};

// Expects a unit vector. The 36 polynomials reach degree five, and z appears at most to the first
// power because z * z equals 1 - x * x - y * y. The order must match the columns of the weight
// tables, which are indexed by the same i.
std::array<double, 36> basis(double x, double y, double z) {
  const double x2 = x * x, y2 = y * y, x4 = x2 * x2, y4 = y2 * y2, x2y2 = x2 * y2;
  return {1, x, y, z, x2 - 1.0 / 3, x * y, x * z, y2 - 1.0 / 3, y * z, (x2 - 0.6) * x, (x2 - 0.2) * y,
          (x2 - 0.2) * z, (y2 - 0.2) * x, x * y * z, (y2 - 0.6) * y, (y2 - 0.2) * z, x4 - 0.2, x2 * x * y,
          x2 * x * z, x2y2 - 1.0 / 15, x2 * y * z, x * y2 * y, x * y2 * z, y4 - 0.2, y2 * y * z,
          (x4 - 3.0 / 7) * x, (x4 - 3.0 / 35) * y, (x4 - 3.0 / 35) * z, (x2y2 - 3.0 / 35) * x, x2 * x * y * z,
          (x2y2 - 3.0 / 35) * y, (x2y2 - 1.0 / 35) * z, (y4 - 3.0 / 35) * x, x * y2 * y * z, (y4 - 3.0 / 7) * y,
          (y4 - 3.0 / 35) * z};
}

struct Ear {
  std::array<double, 36> basis;
  // Distance from source to ear, in the units of the distance argument, plus any head-shadow term.
  // Callers use it for the delay and the ear gains.
  double path;
};

// Both ears at +-offset on the side axis (left positive), with the head-shadow term.
// A distance group's values in double precision.
struct Group {
  double front_min, front_max, side_min, side_max, height_min, height_max;
  // group_of fills this struct by position, so the member order here and the list there must
  // change together.
  double distance_scale, inverse_distance_scale, side_scale, height_scale, front_scale, min_distance;
};
Group group_of(const kestrin_distance_group& g) {
  auto d = [](float v) { return static_cast<double>(v); };
  return {d(g.front_min), d(g.front_max), d(g.side_min), d(g.side_max), d(g.height_min), d(g.height_max),
          d(g.distance_scale), d(g.inverse_distance_scale), d(g.side_scale), d(g.height_scale), d(g.front_scale),
          d(g.min_distance)};
}

// The distance must not be zero, since it divides the ear offset. The caller ensures that by
// raising it to min_distance.
std::array<Ear, 2> ears(const kestrin_pca_tuning& t, const Group& g, const double u[3], double distance,
                        double offset, double shadow) {
  std::array<Ear, 2> out;
  const float* weights[2] = {t.delay_weights_left, t.delay_weights_right};
  for (int e = 0; e < 2; ++e) {
    double d = 1.0;
    if (offset != 0.0) {
      // The offset is divided by the distance because u has length one. For a source straight to
      // the left and a scaled offset of 0.1, the left ear sees a length of 0.9 and the right ear
      // 1.1, so the left path is shorter.
      const double v[3] = {u[0], u[1] + (e == 0 ? -1 : 1) * offset * g.inverse_distance_scale / distance, u[2]};
      d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      out[e].basis = basis(v[0] / d, v[1] / d, v[2] / d);
    } else {
      out[e].basis = basis(u[0], u[1], u[2]);
    }
    out[e].path = d * distance;
    if (shadow != 0.0) {
      double w = 0.0;
      for (int i = 0; i < 36; ++i) w += static_cast<double>(weights[e][i]) * out[e].basis[i];
      // Negative fits are clamped to zero, so with a positive shadow factor the term can lengthen
      // a path but not shorten it.
      out[e].path += std::max(0.0, w) * shadow;
    }
  }
  return out;
}

// The object renderer's left and right responses to a bed of group 3, gain
// 1, without distance attenuation, from the PCA record's model.
std::array<std::vector<cd>, 2> object_responses(const kestrin_pca_tuning& t, uint32_t bed) {
  kestrin_bed_position r;
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_get_bed(bed, &r), 0);
  const Group g = group_of(t.groups[3]);
  // Positions are fixed point with 32768 as one. An x of 0 maps to +side_scale, the left, 16384 to
  // the middle and 32768 to -side_scale; y runs from front to back in the same way.
  double p[3] = {2 * (0.5 - r.y / 32768.0) * g.front_scale, 2 * (0.5 - r.x / 32768.0) * g.side_scale,
                 r.z / 32768.0 * g.height_scale};
  const double lo[3] = {g.front_min, g.side_min, g.height_min}, hi[3] = {g.front_max, g.side_max, g.height_max};
  double k = 1.0;
  // One common factor pulls the point back into the group's box along its own ray, which keeps the
  // direction. A coordinate of 4 against a limit of 3 scales all three by 0.75. Starting from 1
  // means points inside are not moved.
  for (int a = 0; a < 3; ++a) k = std::min(k, p[a] < lo[a] ? lo[a] / p[a] : p[a] > hi[a] ? hi[a] / p[a] : 1.0);
  for (double& v : p) v *= k;
  const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  // A source at the origin has no direction, so straight ahead stands in and avoids a division by
  // zero.
  double u[3] = {1, 0, 0};
  if (d > 1e-6)
    for (int a = 0; a < 3; ++a) u[a] = p[a] / d;
  const double dist = std::max(d, g.min_distance);
  // Falls from 1 to 0 as the source moves from min_distance to the origin; at half of min_distance
  // it is 0.5. It shrinks the delay and blends the filters below.
  const double ratio = d > g.min_distance ? 1.0 : d / g.min_distance;
  double hg[5];
  for (int i = 0; i < 5; ++i) hg[i] = static_cast<double>(t.head_geometry[i]);
  const auto delay_ears = ears(t, g, u, dist, hg[1], 2.0 * hg[2] * g.inverse_distance_scale);
  const double tau = t.sample_rate / 343.3 * ratio * std::fabs(delay_ears[0].path - delay_ears[1].path) *
                     g.distance_scale;
  // The ear with the longer path gets the delay. On a tie ear 0 is chosen, which does no harm
  // because tau is then zero and all phases are 1.
  const int far = delay_ears[0].path >= delay_ears[1].path ? 0 : 1;
  std::vector<cd> phase;
  cd phi = 1.0, rho = 1.0;
  uint32_t step = 0;
  for (uint32_t j = 0; j < t.phase_count; ++j) {
    // Kind 1 loads the next step and advances, kind 2 repeats the previous phase, and other kinds
    // advance by the current step. Kinds 1, 0, 2 with a step a give angles of tau * a, 2 * tau * a
    // and 2 * tau * a.
    if (t.phase_kinds[j] == 1) rho = std::polar(1.0, tau * static_cast<double>(t.phase_steps[step++]));
    if (t.phase_kinds[j] != 2) phi *= rho;
    phase.push_back(phi);
  }
  const auto e = ears(t, g, u, dist, hg[3], hg[4] * g.inverse_distance_scale);
  double f[2] = {0.70710677, 0.70710677}, kappa = 0.70710677 * 0.99984896;
  if (hg[3] != 0.0 || hg[4] != 0.0) {
    const double h = std::hypot(e[0].path, e[1].path);
    // Each ear is weighted by the other ear's path, so the nearer one is louder while the squares
    // still add up to 1. Paths of 3 and 4 give gains of 0.8 and 0.6.
    f[0] = e[1].path / h;
    f[1] = e[0].path / h;
    kappa = 0.707;
  }
  const float* weights[2] = {t.weights_left, t.weights_right};
  const float* spectra[2] = {t.spectra_left, t.spectra_right};
  const uint32_t c_count = t.components;
  std::array<std::vector<cd>, 2> out;
  for (int ear = 0; ear < 2; ++ear) {
    std::vector<double> w(c_count);
    for (uint32_t c = 0; c < c_count; ++c) {
      for (int i = 0; i < 36; ++i) w[c] += static_cast<double>(weights[ear][c * 36 + i]) * e[ear].basis[i];
      w[c] *= ratio * f[ear];
    }
    // Near the origin the directional weights fade with ratio and component 0 takes over, the same
    // in both ears. At a ratio of 1 this adds nothing.
    w[0] += (1 - ratio) * kappa;
    out[ear].assign(kBands, 0.0);
    for (uint32_t b = 0; b < kBands; ++b) {
      for (uint32_t c = 0; c < c_count; ++c) {
        // Spectra are stored in groups of four bands; within a group each component has four real
        // parts followed by four imaginary parts. Band 6 is therefore entry 2 of group 1, with its
        // imaginary part four floats further on.
        const float* s = spectra[ear] + (b / 4) * c_count * 8 + c * 8 + b % 4;
        out[ear][b] += w[c] * cd(static_cast<double>(s[0]), static_cast<double>(s[4]));
      }
      if (ear == far && b < phase.size()) out[ear][b] *= phase[b];
    }
  }
  return out;
}

cd at(const zyl_cplx* v, uint32_t b) { return {v[b].re, v[b].im}; }

TEST(HpHeightRecords, SumAndDifferenceRebuildTheObjectRendererResponses) {
  for (const Family& fam : kFamilies) {
    for (uint32_t r = 0; r < 4; ++r) {
      SCOPED_TRACE("rate " + std::to_string(fam.rate) + " record " + std::to_string(r));
      const zyl_cplx* const* h = fam.records[r].hrtf;
      const auto centre = object_responses(*fam.pca, 3);
      for (uint32_t b = 0; b < kSlotBands; ++b) {
        // Bed 3 lies in the middle, so one filter, the mean of both ears, represents it.
        const cd want = b < kBands ? (centre[0][b] + centre[1][b]) / 2.0 : 0.0;
        EXPECT_LT(std::abs(at(h[0], b) - want), 1e-5) << "centre band " << b;
      }
      for (uint32_t k = 0; k < 5; ++k) {
        // Records with three or four pairs leave the remaining filters at zero, and the comparison
        // with empty responses checks that.
        const bool used = k < kRecordBeds[r].size();
        const auto resp = used ? object_responses(*fam.pca, kRecordBeds[r][k])
                               : std::array<std::vector<cd>, 2>{std::vector<cd>(kBands), std::vector<cd>(kBands)};
        for (uint32_t b = 0; b < kSlotBands; ++b) {
          // Filter 0 is the centre, so pair k occupies 2k + 1 and 2k + 2. Responses of 0.8 and 0.2
          // are stored as sum 0.5 and difference 0.3, from which adding and subtracting restores
          // both.
          const cd sum = at(h[2 * k + 1], b), diff = at(h[2 * k + 2], b);
          const cd near = b < kBands ? resp[0][b] : 0.0, far = b < kBands ? resp[1][b] : 0.0;
          EXPECT_LT(std::abs(sum + diff - near), 1e-5) << "pair " << k << " band " << b;
          EXPECT_LT(std::abs(sum - diff - far), 1e-5) << "pair " << k << " band " << b;
        }
      }
    }
  }
}

// Per band, the two ears' responses to a centre impulse at parameter 4.
struct Impulse {
  std::vector<std::vector<cd>> left, right;  // [band][slot]
  Impulse(const hp_height_coefs& rec, uint32_t slots) : left(kSlotBands), right(kSlotBands) {
    std::vector<uint8_t> memory(VEK_CPDP_PVT_hp_height_query_memory()),
        scratch(VEK_CPDP_PVT_hp_height_query_scratch(12));
    hp_height_state* s = VEK_CPDP_PVT_hp_height_init(memory.data());
    // Runs whole blocks of four slots, so the recorded length is rounded up: a request for 1125
    // slots yields 1128. The state carries over from block to block and holds the tail.
    for (uint32_t block = 0; block * kSlots < slots; ++block) {
      BandBuffer buf(12, kSlots, kBands, kSlotBands);
      buf.fill_random(0, 0.0f);
      // The impulse enters in the first slot of the centre channel alone; later blocks feed
      // silence, so what they return is reverberation.
      if (block == 0)
        for (uint32_t b = 0; b < kSlotBands; ++b) buf.at(2, 0)[b] = {1.0f, 0.0f};
      VEK_CPDP_PVT_hp_height_process(s, &rec, &buf.buffer, scratch.data(), 4);
      for (uint32_t t = 0; t < kSlots; ++t)
        for (uint32_t b = 0; b < kSlotBands; ++b) {
          left[b].push_back(at(buf.at(0, t), b));
          right[b].push_back(at(buf.at(1, t), b));
        }
    }
  }
};

// T60 from the slope of the energy decay curve between -5 and -35 dB.
double t60(const std::vector<cd>& l, const std::vector<cd>& r, double slot_seconds) {
  std::vector<double> edc(l.size());
  double acc = 0.0;
  // Sums the energy backwards, so edc[n] is what remains from slot n on. Slot 0 holds the direct
  // sound and is left out, and the curve is normalized to edc[1].
  for (size_t n = l.size(); n-- > 1;) edc[n] = acc += std::norm(l[n]) + std::norm(r[n]);
  double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
  for (size_t n = 1; n < l.size(); ++n) {
    const double db = 10 * std::log10(edc[n] / edc[1]);
    if (db > -5 || db < -35) continue;
    const double x = static_cast<double>(n) * slot_seconds;
    sx += x;
    sy += db;
    sxx += x * x;
    sxy += x * db;
    ++count;
  }
  // Least-squares slope in dB per second. At least two slots must fall inside the window, or the
  // divisor is zero. A slope of -200 dB per second gives 60 / 200 = 0.3 s.
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  return -60.0 / slope;
}

TEST(HpHeightRecords, TheTailDecaysDecorrelatesAndSitsBelowTheDirectSound) {
  for (const Family& fam : kFamilies) {
    SCOPED_TRACE("rate " + std::to_string(fam.rate));
    const double slot_seconds = 64.0 / fam.rate;
    // A length of 1.5 s is over three times the longest decay allowed below, so cutting the
    // response off hardly bends the curve within its first 35 dB.
    const auto slots = static_cast<uint32_t>(1.5 / slot_seconds);
    const float* centres = VEK_CPDP_PVT_kestrin_band_centres_select(static_cast<int32_t>(fam.rate));
    for (uint32_t r = 0; r < 4; ++r) {
      const Impulse ir(fam.records[r], slots);
      std::vector<double> decay(kBands);
      for (uint32_t b = 0; b < kBands; ++b) {
        SCOPED_TRACE("record " + std::to_string(r) + " band " + std::to_string(b));
        // Slot 0 counts as direct sound and all later slots as tail, for each ear separately. The
        // level test then allows a direct-to-tail energy ratio of about 10 to 25.
        double direct[2] = {std::norm(ir.left[b][0]), std::norm(ir.right[b][0])}, late[2] = {0, 0};
        cd cross = 0.0;
        for (size_t n = 1; n < ir.left[b].size(); ++n) {
          late[0] += std::norm(ir.left[b][n]);
          late[1] += std::norm(ir.right[b][n]);
          cross += ir.left[b][n] * std::conj(ir.right[b][n]);
        }
        for (int e = 0; e < 2; ++e) {
          const double below = 10 * std::log10(direct[e] / late[e]);
          EXPECT_GE(below, 10.0);
          EXPECT_LE(below, 14.0);
        }
        // Low bands are exempt from the coherence limit. The real part is normalized by both tail
        // energies, and since the limit is an upper one, a negative correlation passes.
        if (static_cast<double>(centres[b]) > 500.0) {
          EXPECT_LT(cross.real() / std::sqrt(late[0] * late[1]), 0.3);
        }
        const double t = t60(ir.left[b], ir.right[b], slot_seconds);
        EXPECT_GE(t, 0.09);
        EXPECT_LE(t, 0.42);
        decay[b] = t;
      }
      // Falling with frequency: shorter at every band an octave or more above another.
      for (uint32_t b = 0; b < kBands; ++b)
        for (uint32_t a = 0; a < b; ++a)
          if (centres[b] >= 2.0f * centres[a]) {
            EXPECT_LT(decay[b], decay[a]) << "bands " << a << " and " << b;
          }
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < kSlotBands; ++b) EXPECT_LT(std::abs(at(fam.records[r].line_gains[j], b)), 1.0);
    }
  }
}

}  // namespace
