// Headphone renderer geometry: the fixed speaker positions, the per-rate
// table selection, the listener-frame mapping and the HRTF direction model.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vek/kestrin_geometry.h"

namespace {

// Turns speaker numbers and positions into what the direction model needs. The two position
// lookups fill a record with Q15 coordinates from constant tables. The mapping function turns such
// a record into front, side, height and distance within a distance group's limits. The delay
// function takes values of that kind, derives a direction per ear, evaluates the 36-term basis for
// it and yields the delay between the ears. The filter and band-centre lookups depend on the
// sample rate alone. Nothing here changes shared state, so calls need no order among themselves.
struct Q15Point {
  int32_t x, y, z;
};

constexpr int32_t kBelow = -0x5F1D;  // the lower ring's height

// Beds 1..16; bed 4 is the LFE.
constexpr Q15Point kBeds[KESTRIN_BEDS] = {
    {0, 0, 0},           {0x7FFF, 0, 0},      {0x4000, 0, 0},      {0, 0, 0},
    {0, 0x4000, 0},      {0x7FFF, 0x4000, 0}, {0, 0x7FFF, 0},      {0x7FFF, 0x7FFF, 0},
    {0, 0, 0x7FFF},      {0x7FFF, 0, 0x7FFF}, {0, 0x4000, 0x7FFF}, {0x7FFF, 0x4000, 0x7FFF},
    {0, 0x7FFF, 0x7FFF}, {0x7FFF, 0x7FFF, 0x7FFF}, {0, 0x1555, 0}, {0x7FFF, 0x1555, 0},
};
constexpr uint32_t kLfeBed = 4;

// Points run ring by ring, each ring starting at the middle (x = 0x4000) and going round, so
// channels p and m - p of a ring of m mirror each other: in kIsf2, channel 1 has x = 0x6F9 and
// channel 4 has 0x7906, which add up to 0x7FFF. speaker_place relies on this order when it pairs
// channels.
constexpr Q15Point kIsf1[] = {{0x4000, 0, 0}, {0x22D, 0x5090, 0}, {0x7DD2, 0x5090, 0}, {0x4000, 0x4000, 0x7FFF}};
constexpr Q15Point kIsf2[] = {{0x4000, 0, 0},         {0x6F9, 0x22F1, 0},     {0xC39, 0x659E, 0},
                              {0x73C6, 0x659E, 0},    {0x7906, 0x22F1, 0},    {0x4000, 0x152B, 0x5F1D},
                              {0x1AEB, 0x556A, 0x5F1D}, {0x6514, 0x556A, 0x5F1D}};
constexpr Q15Point kIsf3[] = {{0x4000, 0, 0},         {0x12BD, 0x12BD, 0},    {0, 0x4000, 0},
                              {0x12BD, 0x6D42, 0},    {0x6D42, 0x6D42, 0},    {0x7FFF, 0x4000, 0},
                              {0x6D42, 0x12BD, 0},    {0x4000, 0x152B, 0x5F1D}, {0x1AEB, 0x556A, 0x5F1D},
                              {0x6514, 0x556A, 0x5F1D}};
constexpr Q15Point kIsf4[] = {{0x4000, 0, 0},          {0x1B4A, 0xB92, 0},      {0x3DD, 0x2A1C, 0},
                              {0x22D, 0x5090, 0},      {0x1B4A, 0x746D, 0},     {0x64B5, 0x746D, 0},
                              {0x7DD2, 0x5090, 0},     {0x7C22, 0x2A1C, 0},     {0x64B5, 0xB92, 0},
                              {0x4000, 0x152B, 0x5F1D}, {0x1745, 0x32C3, 0x5F1D}, {0x26D2, 0x62A6, 0x5F1D},
                              {0x592D, 0x62A6, 0x5F1D}, {0x68BA, 0x32C3, 0x5F1D}};
// The first seven of configuration 3, the upper five of configuration 4 and
// a lower ring of three.
constexpr Q15Point kIsf5[] = {{0x4000, 0, 0},          {0x12BD, 0x12BD, 0},     {0, 0x4000, 0},
                              {0x12BD, 0x6D42, 0},     {0x6D42, 0x6D42, 0},     {0x7FFF, 0x4000, 0},
                              {0x6D42, 0x12BD, 0},     {0x4000, 0x152B, 0x5F1D}, {0x1745, 0x32C3, 0x5F1D},
                              {0x26D2, 0x62A6, 0x5F1D}, {0x592D, 0x62A6, 0x5F1D}, {0x68BA, 0x32C3, 0x5F1D},
                              {0x4000, 0x152B, kBelow}, {0x16A1, 0x4B15, kBelow}, {0x695E, 0x4B15, kBelow}};
constexpr Q15Point kIsf6[] = {
    {0x4000, 0, 0},           {0x290F, 0x43F, 0},       {0x152B, 0x106F, 0},      {0x6F9, 0x22F1, 0},
    {0x58, 0x394E, 0},        {0x22D, 0x5090, 0},       {0xC39, 0x659E, 0},       {0x290F, 0x7BC0, 0},
    {0x56F0, 0x7BC0, 0},      {0x73C6, 0x659E, 0},      {0x7DD2, 0x5090, 0},      {0x7FA7, 0x394E, 0},
    {0x7906, 0x22F1, 0},      {0x6AD4, 0x106F, 0},      {0x56F0, 0x43F, 0},       {0x4000, 0x152B, 0x5F1D},
    {0x2477, 0x1F31, 0x5F1D}, {0x15D2, 0x3890, 0x5F1D}, {0x1AEB, 0x556A, 0x5F1D}, {0x315B, 0x683E, 0x5F1D},
    {0x4EA4, 0x683E, 0x5F1D}, {0x6514, 0x556A, 0x5F1D}, {0x6A2D, 0x3890, 0x5F1D}, {0x5B88, 0x1F31, 0x5F1D},
    {0x4000, 0x152B, kBelow}, {0x21B7, 0x21B7, kBelow}, {0x21B7, 0x5E48, kBelow}, {0x5E48, 0x5E48, kBelow},
    {0x5E48, 0x21B7, kBelow}, {0x4000, 0x4000, 0x7FFF}};

struct IsfConfig {
  const Q15Point* points;
  uint32_t count;
};
// N is deduced from the array, so the count that bounds the channel number follows any change to a
// table.
template <uint32_t N>
constexpr IsfConfig config_of(const Q15Point (&p)[N]) {
  return {p, N};
}
constexpr IsfConfig kIsf[KESTRIN_ISF_CONFIGS] = {config_of(kIsf1), config_of(kIsf2), config_of(kIsf3),
                                                 config_of(kIsf4), config_of(kIsf5), config_of(kIsf6)};

// Sets the fields that beds and ISF channels share. The callers zero the record first, so a field
// named neither here nor by them reads as 0.
void fill(kestrin_bed_position* out, const Q15Point& p) {
  out->x = p.x;
  out->y = p.y;
  out->z = p.z;
  out->gain = 4096;
  out->group = 3;
  out->head_tracked = 0;
}

struct RateTables {
  int32_t rate;
  const float* lfe;
  const float* centres;
};
const RateTables kRateTables[] = {
    {32000, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR32K, VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR32K},
    {44100, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR44K1, VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR44K1},
    {46034, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR46034, VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR46034},
    {46080, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR46080, VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR46080},
    {51200, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR51K2, VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR51K2},
};

// Linear search with 48 kHz as the fallback: 44100 finds its own row, while 48000 and an unlisted
// rate such as 96000 both get k48. The reference stays valid because both tables have static
// storage.
const RateTables& tables_of(int32_t rate) {
  static const RateTables k48 = {48000, VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K,
                                 VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR48K};
  for (const RateTables& t : kRateTables)
    if (t.rate == rate) return t;
  return k48;
}

// Scale that brings v inside [lo, hi] along the ray from the centre (1 inside).
float box_scale(float v, float lo, float hi) {
  // The caller must pass lo <= 0 <= hi. Then a v outside the range is never 0, and the quotient
  // lies between 0 and 1: v = 2 with hi = 1.5 gives 0.75.
  if (v < lo) return lo / v;
  if (v > hi) return hi / v;
  return 1.0f;
}

}  // namespace

extern "C" {

int32_t VEK_CPDP_PVT_kestrin_get_bed(uint32_t bed, kestrin_bed_position* out) {
  // Beds count from 1, so 0 is rejected along with numbers above the table. A rejected call leaves
  // the record untouched.
  if (bed < 1 || bed > KESTRIN_BEDS) return 1;
  std::memset(out, 0, sizeof *out);
  out->is_lfe = bed == kLfeBed ? 1 : 0;
  out->is_bed = 1;
  out->bed = bed;
  fill(out, kBeds[bed - 1]);
  return 0;
}

int32_t VEK_CPDP_PVT_kestrin_get_isf(uint32_t config, uint32_t channel, kestrin_bed_position* out) {
  // Configurations count from 1 but channels from 0. The order of the tests matters: the count is
  // looked up only once config is known to be a valid index.
  if (config < 1 || config > KESTRIN_ISF_CONFIGS || channel >= kIsf[config - 1].count) return 1;
  std::memset(out, 0, sizeof *out);
  out->is_isf = 1;
  out->isf_config = config;
  out->isf_channel = channel;
  fill(out, kIsf[config - 1].points[channel]);
  return 0;
}

const float* VEK_CPDP_PVT_kestrin_lfe_filter_select(int32_t rate) { return tables_of(rate).lfe; }

const float* VEK_CPDP_PVT_kestrin_band_centres_select(int32_t rate) { return tables_of(rate).centres; }

void VEK_CPDP_PVT_get_kestrin_pos_from_metadata(const kestrin_distance_group* g, const kestrin_bed_position* r,
                                                float* front, float* side, float* height, float* distance,
                                                int32_t warp) {
  constexpr float kQ15 = 1.0f / 32768.0f;
  // Moves the origin from a corner of the room to its centre and flips both axes: y = 0 gives
  // front = 1, y = 0x4000 gives 0, and x = 0 gives side = 1, which is the left. Height has its
  // origin at 0 already and is only scaled.
  float f = 2.0f * (0.5f - static_cast<float>(r->y) * kQ15);
  float s = 2.0f * (0.5f - static_cast<float>(r->x) * kQ15);
  float u = static_cast<float>(r->z) * kQ15;
  // The centre has length 0 and would divide 0 by 0, so it must stay out. A point straight above
  // or below is skipped too, but its factor would be 1 anyway. For a front corner with f = s = 1
  // and u = 0, k is 1 / 1.414 = 0.707, which puts the point at length 1.
  if (warp != 0 && (f != 0.0f || s != 0.0f)) {
    // Cube to sphere: the length becomes the largest coordinate's magnitude.
    const float k = std::max({std::fabs(f), std::fabs(s), std::fabs(u)}) / std::sqrt(f * f + s * s + u * u);
    f *= k;
    s *= k;
    u *= k;
  }
  f *= g->front_scale;
  s *= g->side_scale;
  u *= g->height_scale;
  // One factor, taken from the axis that overshoots most, shrinks all three coordinates, so the
  // direction survives; clamping each axis alone would bend it. With both maxima at 1, f = 2 and s
  // = 1 give k = 0.5 and the point (1, 0.5).
  const float k = std::min({box_scale(f, g->front_min, g->front_max), box_scale(s, g->side_min, g->side_max),
                            box_scale(u, g->height_min, g->height_max), 1.0f});
  f *= k;
  s *= k;
  u *= k;
  *front = f;
  *side = s;
  *height = u;
  *distance = std::sqrt(f * f + s * s + u * u);
}

// Evaluates products of x, y and z up to degree five. The input must have unit length: z then
// appears at most to the first power, since z * z equals 1 - x2 - y2. The subtracted constants are
// averages over the sphere, such as 1/3 for x2 and 1/5 for x4, or ratios of them, such as 0.6 =
// (1/5) / (1/3). The order of the terms must match that of the weights applied to them.
void pca_hrtf_local_xyz_to_pan(float out[36], float x, float y, float z) {
  constexpr float k3 = 1.0f / 3.0f, k15 = 0.06666667f, k37 = 0.42857143f, k335 = 0.08571429f,
                  k135 = 0.028571429f;
  const float x2 = x * x, y2 = y * y;
  const float x4 = x2 * x2, y4 = y2 * y2, x2y2 = x2 * y2;
  const float terms[36] = {1.0f,
                           x,
                           y,
                           z,
                           x2 - k3,
                           x * y,
                           x * z,
                           y2 - k3,
                           y * z,
                           (x2 - 0.6f) * x,
                           (x2 - 0.2f) * y,
                           (x2 - 0.2f) * z,
                           (y2 - 0.2f) * x,
                           x * y * z,
                           (y2 - 0.6f) * y,
                           (y2 - 0.2f) * z,
                           x4 - 0.2f,
                           x2 * x * y,
                           x2 * x * z,
                           x2y2 - k15,
                           x2 * y * z,
                           x * y2 * y,
                           x * y2 * z,
                           y4 - 0.2f,
                           y2 * y * z,
                           (x4 - k37) * x,
                           (x4 - k335) * y,
                           (x4 - k335) * z,
                           (x2y2 - k335) * x,
                           x2 * x * y * z,
                           (x2y2 - k335) * y,
                           (x2y2 - k135) * z,
                           (y4 - k335) * x,
                           x * y2 * y * z,
                           (y4 - k37) * y,
                           (y4 - k335) * z};
  std::memcpy(out, terms, sizeof terms);
}

// Writes both ears' basis vectors and the size of the delay in samples; the return value tells
// which ear is later. Path lengths are compared in the listener's units and converted by
// distance_scale at the end.
uint32_t pca_hrtf_calc_ec_delays_unit(const kestrin_pca_tuning* t, const kestrin_distance_group* g,
                                      float basis_left[36], float basis_right[36], float* delay, float front,
                                      float side, float height, float distance, float ratio) {
  constexpr float kSecondsPerMetre = 0.0029129044f;  // 1 / 343.3 m/s
  const float ear_offset = t->head_geometry[1], shadow_radius = t->head_geometry[2];
  // The object's direction; the ears are placed in the frame where it has unit length.
  const float length = std::sqrt(front * front + side * side + height * height);
  // An object at the centre has no direction. A factor of 0 gives it the zero vector instead of a
  // division by zero.
  const float inv = length > 0.0f ? 1.0f / length : 0.0f;
  const float x = front * inv, y = side * inv, z = height * inv;
  float d_left = 1.0f, d_right = 1.0f;
  if (ear_offset != 0.0f) {
    // Ear offset expressed in the frame where the object is one unit away, so it grows as the
    // object comes closer; distance must not be 0 here. For an object fully to the left (y = 1)
    // and e = 0.1, the ears are 0.9 and 1.1 away, and each ear sees its own direction.
    const float e = ear_offset * g->inverse_distance_scale / distance;
    const float yl = y - e, yr = y + e;
    d_left = std::sqrt(x * x + yl * yl + z * z);
    d_right = std::sqrt(x * x + yr * yr + z * z);
    pca_hrtf_local_xyz_to_pan(basis_left, x / d_left, yl / d_left, z / d_left);
    pca_hrtf_local_xyz_to_pan(basis_right, x / d_right, yr / d_right, z / d_right);
  } else {
    // Without an offset both ears share one point, so one evaluation serves both and the path
    // lengths stay equal.
    pca_hrtf_local_xyz_to_pan(basis_left, x, y, z);
    std::memcpy(basis_right, basis_left, KESTRIN_BASIS_TERMS * sizeof(float));
  }
  float p_left = d_left * distance, p_right = d_right * distance;
  if (shadow_radius != 0.0f) {
    float wl = 0.0f, wr = 0.0f;
    for (uint32_t i = 0; i < KESTRIN_BASIS_TERMS; ++i) {
      wl += t->delay_weights_left[i] * basis_left[i];
      wr += t->delay_weights_right[i] * basis_right[i];
    }
    const float around = 2.0f * shadow_radius * g->inverse_distance_scale;
    // The weighted sum is a modelled detour around the head. Negative results are cut to 0, so the
    // model can lengthen a path but never shorten it.
    p_left += std::max(0.0f, wl) * around;
    p_right += std::max(0.0f, wr) * around;
  }
  *delay = static_cast<float>(t->sample_rate) * kSecondsPerMetre * ratio * std::fabs(p_left - p_right) *
           g->distance_scale;
  // 1 means the left ear's path is the longer one. A tie also returns 1, where the delay is 0 and
  // the choice has no effect.
  return p_left >= p_right ? 1u : 0u;
}

}  // extern "C"
