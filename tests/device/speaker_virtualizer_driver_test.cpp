// Speaker virtualizer per-group driver: set choice, interpolation between the
// bracketing grid sets, and lazy building counted through the wrapped generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"

extern "C" {
// With the linker's wrap option, calls to the generator from other object files reach the __wrap_
// function and this name reaches the real one. C linkage is needed because the option matches
// unmangled symbol names.
sv_coefs* __real_VEK_CPDP_PVT_sv_coefs_gen(uint32_t, uint32_t, const float*, const uint32_t*, const uint32_t*, uint32_t,
                                           const int32_t*, uint64_t, const float*, void*);
// Builds counted by the angles as the generator receives them, virtual source first. The driver
// negates both, so 60 and 10 are found under (-60, -10).
std::map<std::pair<int32_t, int32_t>, int> g_builds;
sv_coefs* __wrap_VEK_CPDP_PVT_sv_coefs_gen(uint32_t b, uint32_t p, const float* nf, const uint32_t* hz,
                                           const uint32_t* pe, uint32_t rate, const int32_t* angles, uint64_t r,
                                           const float* e, void* m) {
  ++g_builds[{angles[0], angles[1]}];
  return __real_VEK_CPDP_PVT_sv_coefs_gen(b, p, nf, hz, pe, rate, angles, r, e, m);
}
}

namespace {

const vek_cpdp_rate_config* rate48() { return VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0); }

// Memory for one channel group: 13 grid sets plus one for the interpolated result, 1484 bytes
// each. g holds pointers into this object, so a Group must not be copied.
struct Group {
  std::vector<unsigned char> sets = std::vector<unsigned char>(14 * 1484);
  alignas(32) unsigned char pair[269];
  alignas(32) unsigned char scratch[920];
  sv_channel_group_state g{};
  Group() {
    for (int i = 0; i < 13; ++i) g.set_memory[i] = &sets[static_cast<size_t>(i) * 1484];
    g.interpolated_memory = &sets[13 * 1484];
    // The driver takes the pair filter's state as an integer handle, so the pointer is converted
    // here.
    g.handle = reinterpret_cast<uintptr_t>(VEK_CPDP_PVT_sv_init(20, pair));
  }
};

struct Slots {
  std::vector<zyl_cplx> x = std::vector<zyl_cplx>(320), y = std::vector<zyl_cplx>(320);
  zyl_cplx* xs[4];
  zyl_cplx* ys[4];
  explicit Slots(uint32_t seed) {
    for (int s = 0; s < 4; ++s) {
      xs[s] = &x[static_cast<size_t>(s) * 80];
      ys[s] = &y[static_cast<size_t>(s) * 80];
    }
    std::mt19937 rng(seed);
    std::normal_distribution<float> n;
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = {n(rng), n(rng)};
      // The real part of y follows x by 0.3, which gives the pair some common content; the
      // imaginary part is independent.
      y[i] = {0.3f * x[i].re + n(rng), n(rng)};
    }
  }
};

// Runs one block of four slots from band 2 on. The reference function uses the same start band and
// slot count, and the two must stay equal for the byte comparisons to hold.
void run(Group& grp, Slots& s, int32_t virtual_angle, int32_t speaker_angle, float amount, const float* exponent) {
  const vek_cpdp_rate_config* r = rate48();
  vek_speaker_virtualizer_process_channel(&grp.g, s.xs, s.ys, 4, r->band_frequencies, r->partition_ends, 48000,
                                          virtual_angle, speaker_angle, 2, exponent, grp.scratch, amount);
}

// The same block through a set built directly.
Slots reference(const sv_coefs* set, uint32_t seed) {
  // Static memory is fine across calls because the state is initialised again each time, so no
  // levels carry over from an earlier reference.
  alignas(32) static unsigned char pair[269];
  alignas(32) static unsigned char scratch[920];
  Slots s(seed);
  sv_state* st = VEK_CPDP_PVT_sv_init(20, pair);
  VEK_CPDP_PVT_sv_process(st, s.xs, s.ys, set, rate48()->partition_ends, 2, 4, 0, scratch);
  return s;
}

// A set built through the real generator, so it leaves the build counts alone. The angles are
// negated to match what the driver passes.
struct Built {
  std::vector<unsigned char> memory = std::vector<unsigned char>(1484);
  sv_coefs* c;
  Built(int32_t v, int32_t sp, const float* e) {
    const vek_cpdp_rate_config* r = rate48();
    const int32_t angles[2] = {-v, -sp};
    c = __real_VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                         r->band_frequencies, r->partition_ends, 48000, angles, 0, e, memory.data());
  }
};

// At both ends of the range the driver must use one set as it is: amount 1 the one for the virtual
// angle, amount 0 the one with source and speaker both at 10 degrees. Any interpolation would risk
// changing bits.
TEST(SpeakerVirtualizerDriver, AmountOneUsesTheFullSetAndZeroTheSpeakerAngle) {
  for (const float* e : {static_cast<const float*>(nullptr), rate48()->speaker_virtualizer}) {
    for (auto [amount, angle] : {std::pair{1.0f, 60}, {0.0f, 10}}) {
      Group grp;
      Slots s(1);
      run(grp, s, 60, 10, amount, e);
      // The temporary Built lives until the end of this statement, so its memory is still valid
      // while the reference runs.
      const Slots want = reference(Built(angle, 10, e).c, 1);
      EXPECT_EQ(std::memcmp(s.x.data(), want.x.data(), s.x.size() * sizeof(zyl_cplx)), 0) << amount;
      EXPECT_EQ(std::memcmp(s.y.data(), want.y.data(), s.y.size() * sizeof(zyl_cplx)), 0) << amount;
    }
  }
}

TEST(SpeakerVirtualizerDriver, InterpolatesBetweenTheBracketingGridSets) {
  const int32_t sp = 10, v = 90;
  // Grid: 10, floor(10 + n/17 * 80) for n = 1..7, 9, 11, 13, 15, then 90.
  std::vector<double> grid = {10};
  // For n = 1 this is floor(10 + 4.7) = 14. The whole grid is 10, 14, 19, 24, 28, 33, 38, 42, 52,
  // 61, 71, 80, 90, which makes the 13 sets of a Group.
  for (float n : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 9.f, 11.f, 13.f, 15.f}) grid.push_back(std::floor(10.0 + static_cast<double>(n / 17 * 80)));
  grid.push_back(90);
  for (float amount : {0.1f, 0.35f, 0.5f, 0.77f, 0.9f, 0.97f}) {
    Group grp;
    Slots s(2);
    run(grp, s, v, sp, amount, nullptr);
    // The effective angle grows with the square of the amount: 0.5 gives 10 + 80 * 0.25 = 30. That
    // lies between 28 and 33, so t below is 2 / 5 = 0.4.
    const double e = 10.0 + 80.0 * static_cast<double>(amount) * static_cast<double>(amount);
    // Starts at the last but one entry so that i + 1 stays inside the grid. An amount of 0.97
    // gives about 85.3 and stops at once, between 80 and 90.
    size_t i = 11;
    while (i > 0 && grid[i] > e) --i;
    const Built a(static_cast<int32_t>(grid[i]), sp, nullptr), b(static_cast<int32_t>(grid[i + 1]), sp, nullptr);
    const double t = (e - grid[i]) / (grid[i + 1] - grid[i]);
    const sv_coefs* w = grp.g.interpolated;
    ASSERT_NE(w, nullptr);
    for (int k = 0; k < 77; ++k) {
      const auto lerp = [t](float x, float y) { return static_cast<double>(x) + t * static_cast<double>(y - x); };
      EXPECT_NEAR(w->coef_xx[k].re, lerp(a.c->coef_xx[k].re, b.c->coef_xx[k].re), 1e-5);
      EXPECT_NEAR(w->coef_xx[k].im, lerp(a.c->coef_xx[k].im, b.c->coef_xx[k].im), 1e-5);
      EXPECT_NEAR(w->coef_xy[k].re, lerp(a.c->coef_xy[k].re, b.c->coef_xy[k].re), 1e-5);
      EXPECT_NEAR(w->coef_xy[k].im, lerp(a.c->coef_xy[k].im, b.c->coef_xy[k].im), 1e-5);
    }
    // The cutoffs are not interpolated. They depend on the speaker angle, which both neighbouring
    // sets share.
    EXPECT_EQ(w->cutoff_band, a.c->cutoff_band);
    EXPECT_EQ(w->cutoff_partition, a.c->cutoff_partition);
    EXPECT_EQ(w->partition_smooth_coef[19], 0.9437f);
  }
}

TEST(SpeakerVirtualizerDriver, BuildsEachSetOncePerAnglePair) {
  Group grp;
  g_builds.clear();
  for (int block = 0; block < 50; ++block) {
    Slots s(static_cast<uint32_t>(block));
    // The amount steps through 0, 0.1 and so on to 1, and 50 blocks visit each value at least four
    // times, so a set built again on return would be counted twice.
    run(grp, s, 60, 10, static_cast<float>(block % 11) / 10.0f, rate48()->speaker_virtualizer);
  }
  ASSERT_FALSE(g_builds.empty());
  for (const auto& [angles, count] : g_builds) EXPECT_EQ(count, 1) << angles.first;
  // An angle change or a change of the table given rebuilds.
  const size_t before = g_builds.size();
  Slots s(9);
  // The angles are unchanged but the exponent table is now null, which must invalidate the stored
  // sets: the pair was built once in the loop and is built a second time here.
  run(grp, s, 60, 10, 1.0f, nullptr);
  EXPECT_EQ(g_builds[std::pair(-60, -10)], 2);
  // A new speaker angle invalidates the sets too, and the new pair is built for the first time.
  run(grp, s, 60, 12, 1.0f, nullptr);
  EXPECT_EQ(g_builds[std::pair(-60, -12)], 1);
  EXPECT_GE(g_builds.size(), before);
}

}  // namespace
