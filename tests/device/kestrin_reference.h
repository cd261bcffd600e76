// A double-precision evaluation of the headphone renderer's object model:
// listener-frame positions, the direction basis, the interaural delay, the
// HRTF synthesis with its phase table, the speaker pairs and the panned gains,
// each ear's response per band as one complex value, for the tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

#include "vek/kestrin_geometry.h"
#include "vek/kestrin_tuning.h"

namespace vek::test::kestrin {

using cd = std::complex<double>;
constexpr int kBands = 80;
constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};
inline double D(float v) { return static_cast<double>(v); }
inline double norm(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Element e (of `elements`) of band b in the four-band group layout.
inline cd grouped(const float* a, uint32_t elements, uint32_t e, uint32_t b) {
  const float* g = a + (b / 4) * elements * 8 + e * 8;
  return {g[b % 4], g[4 + b % 4]};
}

// Position of a record in the listener frame, with x forward, y left and z up. The record's words
// count 32768 as 1, so r.y = 0 gives f = 1 and r.y = 32768 gives f = -1.
inline Vec position(const kestrin_distance_group& g, const kestrin_bed_position& r, int32_t warp, double* distance) {
  double f = 2.0 * (0.5 - r.y / 32768.0), s = 2.0 * (0.5 - r.x / 32768.0), u = r.z / 32768.0;
  if (warp != 0 && (f != 0.0 || s != 0.0)) {
    // Pulls the cube onto the sphere: the new length equals the largest coordinate, so (1, 1, 0)
    // shrinks by 1 / sqrt(2). On the vertical axis the factor would be 1, and at the origin 0 / 0,
    // hence the test above.
    const double k = std::max({std::fabs(f), std::fabs(s), std::fabs(u)}) / std::sqrt(f * f + s * s + u * u);
    f *= k, s *= k, u *= k;
  }
  f *= D(g.front_scale), s *= D(g.side_scale), u *= D(g.height_scale);
  auto fit = [](double v, double lo, double hi) { return v < lo ? lo / v : v > hi ? hi / v : 1.0; };
  // One common factor, the smallest of the three, brings every axis inside its limits without
  // turning the direction. The 1.0 keeps it from ever enlarging the vector.
  const double k = std::min({fit(f, D(g.front_min), D(g.front_max)), fit(s, D(g.side_min), D(g.side_max)),
                             fit(u, D(g.height_min), D(g.height_max)), 1.0});
  const Vec p = {f * k, s * k, u * k};
  *distance = norm(p);
  return p;
}

// Polynomials up to degree 5, 1 + 3 + 5 + 7 + 9 + 11 = 36 terms. Powers of z above the first are
// left out because z^2 = 1 - x^2 - y^2, which holds only for a unit vector. The order must match
// that of the weights in the tuning.
inline std::array<double, 36> basis(Vec v) {
  const double x = v.x, y = v.y, z = v.z, x2 = x * x, y2 = y * y, x4 = x2 * x2, y4 = y2 * y2, x2y2 = x2 * y2;
  return {1, x, y, z, x2 - 1.0 / 3, x * y, x * z, y2 - 1.0 / 3, y * z, (x2 - 0.6) * x, (x2 - 0.2) * y,
          (x2 - 0.2) * z, (y2 - 0.2) * x, x * y * z, (y2 - 0.6) * y, (y2 - 0.2) * z, x4 - 0.2, x2 * x * y,
          x2 * x * z, x2y2 - 1.0 / 15, x2 * y * z, x * y2 * y, x * y2 * z, y4 - 0.2, y2 * y * z,
          (x4 - 3.0 / 7) * x, (x4 - 3.0 / 35) * y, (x4 - 3.0 / 35) * z, (x2y2 - 3.0 / 35) * x, x2 * x * y * z,
          (x2y2 - 3.0 / 35) * y, (x2y2 - 1.0 / 35) * z, (y4 - 3.0 / 35) * x, x * y2 * y * z, (y4 - 3.0 / 7) * y,
          (y4 - 3.0 / 35) * z};
}

inline double dot36(const float* w, const std::array<double, 36>& b) {
  double s = 0.0;
  for (int i = 0; i < 36; ++i) s += D(w[i]) * b[i];
  return s;
}

// Ears at +-offset on the side axis of a unit direction u: each ear's basis,
// its distance and its path length near * d + max(0, w . basis) * shadow.
struct Ears {
  std::array<double, 36> left, right;
  double dl, dr, pl, pr;
  Vec left_dir;
};
inline Ears ears(const kestrin_pca_tuning& t, Vec u, double offset, double near, double shadow) {
  Ears e;
  // Vectors from each ear to the source; the left ear sits at +offset on y. They are no longer of
  // unit length, so they are normalised before basis() takes them.
  const Vec l = {u.x, u.y - offset, u.z}, r = {u.x, u.y + offset, u.z};
  e.dl = norm(l), e.dr = norm(r);
  e.left_dir = {l.x / e.dl, l.y / e.dl, l.z / e.dl};
  e.left = basis(e.left_dir);
  e.right = basis({r.x / e.dr, r.y / e.dr, r.z / e.dr});
  e.pl = near * e.dl + std::max(0.0, dot36(t.delay_weights_left, e.left)) * shadow;
  e.pr = near * e.dr + std::max(0.0, dot36(t.delay_weights_right, e.right)) * shadow;
  return e;
}

// Interaural delay (samples) and whether the left ear is the far one.
inline double delay(const kestrin_pca_tuning& t, const kestrin_distance_group& g, Vec u, double near, double ratio,
                    bool* left_far) {
  // The offset is divided by near because u has unit length, so the ear spacing must shrink as the
  // source moves away.
  const double a = D(t.head_geometry[1]), b = D(t.head_geometry[2]);
  const Ears e = ears(t, u, a != 0.0 ? a * D(g.inverse_distance_scale) / near : 0.0, near,
                      b != 0.0 ? 2.0 * b * D(g.inverse_distance_scale) : 0.0);
  *left_far = e.pl >= e.pr;
  // The scaled path difference over 343.3 is a time, and the sample rate turns it into samples:
  // 0.2 at 48000 and ratio 1 gives about 28. Equal paths count as left far, which changes nothing
  // since the delay is then 0.
  return t.sample_rate / 343.3 * ratio * std::fabs(e.pl - e.pr) * D(g.distance_scale);
}

struct Object {
  cd left[kBands], right[kBands];
  double sends[4];
};

// The matrix is applied transposed, with 16384 as 1.0: its first row is where the forward axis (1,
// 0, 0) lands.
inline Vec rotated(Vec p, const int32_t* m) {
  return {(p.x * m[0] + p.y * m[3] + p.z * m[6]) / 16384.0, (p.x * m[1] + p.y * m[4] + p.z * m[7]) / 16384.0,
          (p.x * m[2] + p.y * m[5] + p.z * m[8]) / 16384.0};
}

struct Context {
  const kestrin_pca_tuning* pca;
  const kestrin_speaker_tuning* speaker;  // may be null
  const kestrin_distance_group* groups;   // the four groups in use
  const int32_t* orientation;             // Q14
  bool identity;
  bool anechoic;                          // near-is-anechoic in effect
  double attenuation;                     // k
};

// An HRTF object (group 1 to 3): the precomputed pair of its speaker slot
// when there is one, else the model.
inline Object hrtf_object(const Context& c, const kestrin_bed_position& r, int32_t slot) {
  const kestrin_pca_tuning& t = *c.pca;
  const kestrin_distance_group& g = c.groups[std::min(r.group, 3u)];
  Object o{};
  double d;
  Vec p = position(g, r, t.warp, &d);
  const bool no_reverb = c.anechoic && r.group == 1;
  const double gain = r.gain / 4096.0;
  // A stored pair belongs to one fixed direction, so it serves only while head rotation cannot
  // move the object, and only if both ears have one.
  if ((r.is_bed || r.is_isf) && c.speaker != nullptr && (c.identity || r.head_tracked == 0) && slot >= 0 &&
      c.speaker->left[slot] != nullptr && c.speaker->right[slot] != nullptr) {
    // The direct gain falls with distance while the sends grow as m * a. With attenuation 1 and m
    // = 1 both are 0.707 of the gain; at m = 0 the sends vanish.
    const double m = d * D(t.distance_factor) * D(g.distance_scale);
    const double a = gain / std::sqrt(1.0 + c.attenuation * m * m);
    for (uint32_t b = 0; b < kBands; ++b) {
      o.left[b] = a * grouped(c.speaker->left[slot]->hrtf, 1, 0, b);
      o.right[b] = a * grouped(c.speaker->right[slot]->hrtf, 1, 0, b);
    }
    for (int j = 0; j < 4; ++j) o.sends[j] = m * a * D(c.speaker->sends[slot][j]);
    return o;
  }
  if (!c.identity && r.head_tracked != 0) p = rotated(p, c.orientation);
  // The rotation is taken to preserve length, so d from before it still normalises p. At the
  // centre there is no direction and straight ahead stands in.
  const Vec u = d > 1e-6 ? Vec{p.x / d, p.y / d, p.z / d} : Vec{1, 0, 0};
  const double near = std::max(d, D(g.min_distance));
  // Inside the minimum distance the geometry stays at that distance while ratio fades to 0. A
  // minimum of 0.2 and d = 0.05 give near = 0.2 and ratio = 0.25.
  const double ratio = d > D(g.min_distance) ? 1.0 : d / D(g.min_distance);
  bool left_far;
  const double tau = delay(t, g, u, near, ratio, &left_far);

  std::array<cd, kBands> phase;
  phase.fill(1.0);
  cd phi = 1.0, rho = 1.0;
  // Kind 1 loads the next step and advances, kind 2 holds the phase, and other kinds advance by
  // the current step. Kinds 1, 0, 2 with step s give tau * s, 2 * tau * s and 2 * tau * s.
  for (uint32_t j = 0, k = 0; j < t.phase_count; ++j) {
    if (t.phase_kinds[j] == 1) rho = std::polar(1.0, tau * D(t.phase_steps[k++]));
    if (t.phase_kinds[j] != 2) phi *= rho;
    phase[j] = phi;
  }
  // Rounded up to whole groups of four, so 18 entries cover 20 bands; the added bands multiply by
  // 1.
  const uint32_t phase_bands = 4 * ((t.phase_count + 3) / 4);

  const double e3 = D(t.head_geometry[3]), v4 = D(t.head_geometry[4]);
  double fl = 0.70710677, fr = 0.70710677, kappa = 0.70710677 * 0.99984896;
  Ears e;  // without ear offset and shadow both ears take the basis of u as it is
  e.left = e.right = basis(u);
  e.left_dir = u;
  if (e3 != 0.0 || v4 != 0.0) {
    e = ears(t, u, e3 * D(g.inverse_distance_scale) / near, near, v4 * D(g.inverse_distance_scale));
    // The ear with the longer path gets the smaller level, and the squares sum to 1: paths 3 and 4
    // give 0.8 and 0.6.
    const double n = std::hypot(e.pl, e.pr);
    fl = e.pr / n, fr = e.pl / n, kappa = 0.707;
  }
  // Without reverb m is 0, so the sends vanish and the direct path keeps its full gain. Only the
  // modelled path does this; the stored pair above keeps its own m.
  const double m = no_reverb ? 0.0 : d * D(t.distance_factor) * D(g.distance_scale);
  const double a = gain / std::sqrt(1.0 + c.attenuation * m * m);
  const Vec s = e.left_dir;
  const double dir[4] = {1.0, s.x, s.y, s.z};
  for (int j = 0; j < 4; ++j) o.sends[j] = m * a * dir[j];

  const uint32_t n = t.components;
  for (int ear = 0; ear < 2; ++ear) {
    const float* w = ear == 0 ? t.weights_left : t.weights_right;
    const auto& bas = ear == 0 ? e.left : e.right;
    const double f = ear == 0 ? fl : fr;
    cd* h = ear == 0 ? o.left : o.right;
    for (uint32_t comp = 0; comp < n; ++comp) {
      double wc = a * ratio * f * dot36(w + 36 * comp, bas);
      // As ratio falls, component 0 takes over with a weight that ignores direction. At ratio 0.25
      // the directional part counts 0.25 and this one 0.75.
      if (comp == 0) wc += a * (1.0 - ratio) * kappa;
      const float* spectra = ear == 0 ? t.spectra_left : t.spectra_right;
      for (uint32_t b = 0; b < kBands; ++b) {
        cd v = grouped(spectra, n, comp, b);
        if (t.spectra_are_real) v = v.real();
        h[b] += wc * v;
      }
    }
  }
  // Only the far ear is delayed. The phase is common to all components, so it is applied once to
  // their sum.
  cd* far = left_far ? o.left : o.right;
  for (uint32_t b = 0; b < phase_bands; ++b) far[b] *= phase[b];
  return o;
}

// A panned object (group 0): real gains per band.
inline Object panned_object(const Context& c, const kestrin_bed_position& r, bool head_tracking, bool crossfeed,
                            const float* centres, double rate) {
  const kestrin_distance_group& g = c.groups[0];
  Object o{};
  double d;
  Vec p = position(g, r, 0, &d);
  if (head_tracking && !c.identity && r.head_tracked != 0) p = rotated(p, c.orientation);
  // Keeps theta between 0 and pi / 2. The middle gives both ears 0.707, and y = 1 gives the left
  // ear everything.
  p.y = std::clamp(p.y, -1.0, 1.0);
  const double gain = r.gain / 4096.0;
  if (!crossfeed) {
    const double theta = (0.5 * p.y + 0.5) * kPi / 2;
    for (int b = 0; b < 77; ++b) {
      o.left[b] = std::max(gain * std::sin(theta), 0.0);
      o.right[b] = std::max(gain * std::cos(theta), 0.0);
    }
    return o;
  }
  d = norm(p);
  const double near = std::max(d, D(g.min_distance));
  // Between 1e-6 and the minimum distance q moves the point out to that minimum, so d = 0.05 with
  // 0.2 gives q = 4. Beyond the minimum q is 1.
  const double q = d < 1e-6 ? near / D(g.min_distance) : near / d;
  const double ratio = d > D(g.min_distance) ? 1.0 : d / D(g.min_distance);
  bool left_far;
  const Vec pq = {p.x * q, p.y * q, p.z * q};
  const double nq = norm(pq);
  // delay() counts samples, so dividing by the rate gives the seconds that the band centres below
  // need.
  const double tau = delay(*c.pca, g, {pq.x / nq, pq.y / nq, pq.z / nq}, near, ratio, &left_far) / rate;
  if (tau <= 1e-6) {
    for (int b = 0; b < 77; ++b) o.left[b] = o.right[b] = 0.70710677;
    return o;
  }
  const double theta = (0.5 * p.y * q + 0.5) * kPi / 2;
  const double a = std::max(gain * std::sin(theta), 0.0), bb = std::max(gain * std::cos(theta), 0.0);
  double power = 0.0;
  for (int b = 0; b < 77; ++b) {
    // Crossfeed is 0.5 at low frequencies and falls along a cosine to 0.01 at a quarter period of
    // the delay. For 0.25 ms that is 1000 Hz, with about 0.36 at 500 Hz.
    const double k = 0.49 * std::cos(std::min(2 * kPi * tau * D(centres[b]), kPi / 2)) + 0.01;
    o.left[b] = a + k * bb;
    o.right[b] = bb + k * a;
    // std::norm is the squared magnitude, unlike norm(Vec) above, which is a length.
    power += std::norm(o.left[b]) + std::norm(o.right[b]);
  }
  // Brings the power of both ears over the 77 bands to 77, the same total as the 0.707 pair above.
  // A positive gain therefore cancels out, and zero power stays silent instead of dividing by 0.
  const double scale = power > 0.0 ? std::sqrt(77.0 / power) : 0.0;
  for (int b = 0; b < 77; ++b) o.left[b] *= scale, o.right[b] *= scale;
  return o;
}

}  // namespace vek::test::kestrin
