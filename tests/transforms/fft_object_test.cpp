// The generic FFT object: its size rule, set-up in caller memory, the complex
// and real transforms, and its kernels in every buffer mode against a
// double-precision reference. Exact zeros may come out as -0.0 or +0.0, so
// every exact comparison here compares values, not bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_fft.h"
#include "vek/zyl_fft_object.h"

namespace {

using vek::test::GuardedFloats;

// The lengths other than powers of two, written out here rather than read
// from the library's table.
const int32_t kOtherLengths[] = {6,   12,  15,  20,  24,  30,  36,  40,  45,  48,  60,  72,  80,  90,  96, 120,
                                 144, 160, 180, 192, 240, 288, 320, 360, 384, 480, 576, 640, 720, 768, 960};

std::vector<uint32_t> power_of_two_sizes() { return {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048}; }

// Joins the 11 powers of two with the 31 other lengths. Tests of the real transforms use
// power_of_two_sizes() instead, because the other lengths have no real transform.
std::vector<uint32_t> every_size() {
  auto sizes = power_of_two_sizes();
  for (int32_t n : kOtherLengths) sizes.push_back(static_cast<uint32_t>(n));
  return sizes;
}

// Gives the index into the power-of-two kernel tables, for example 6 for 64 and 11 for 2048. It is
// exact just for powers of two; other values are rounded up.
uint32_t log2_of(uint32_t n) {
  uint32_t l = 0;
  while ((1u << l) < n) ++l;
  return l;
}

// Equal values; -0.0 equals +0.0, NaN equals nothing.
bool same_values(const float* a, const float* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Copies the payload without the guard words, so results can outlive the guarded buffer they were
// written to.
std::vector<float> copy_of(const GuardedFloats& g) { return std::vector<float>(g.data(), g.data() + g.size()); }

// Largest difference relative to the largest value of want.
double relative_difference(const std::vector<float>& got, const std::vector<float>& want) {
  // The length comes from want, so got must be at least as long, and want needs a nonzero value
  // because its peak is the divisor.
  double d = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    d = std::max(d, std::fabs(static_cast<double>(got[i]) - static_cast<double>(want[i])));
    peak = std::max(peak, std::fabs(static_cast<double>(want[i])));
  }
  return d / peak;
}

// The four kernels of a size as the object's tables hold them.
struct Variant {
  // The two tables of a variant are indexed differently: the power-of-two one by log2 of the size,
  // the other by the position of the length in kOtherLengths.
  const char* what;
  int sign;
  bool scaled;
  const zyl_fft_work_kernel* pow2_table;
  const zyl_fft_work_kernel* odd_table;
};
// The order matters. Later tests keep parallel arrays of functions in this order and pair rows 0
// with 2 and 1 with 3 as unscaled and scaled versions of one direction.
const Variant kVariants[] = {
    {"fwd_usc", -1, false, zyl_fft_cplx_fwd_usc, zyl_odd_fft_cplx_fwd_usc},
    {"inv_usc", +1, false, zyl_fft_cplx_inv_usc, zyl_odd_fft_cplx_inv_usc},
    {"fwd_scl", -1, true, zyl_fft_cplx_fwd_scl, zyl_odd_fft_cplx_fwd_scl},
    {"inv_scl", +1, true, zyl_fft_cplx_inv_scl, zyl_odd_fft_cplx_inv_scl},
};

std::string name(const char* what, uint32_t n) { return std::string(what) + "/" + std::to_string(n); }

// Error bound relative to the largest output: a few float32 roundings per
// stage, and the six-decimal twiddles of the radix-4 kernels of other lengths.
double kernel_bound(uint32_t n) { return (n & (n - 1)) == 0 ? 2.5e-7 : 2e-6; }

// ---------------------------------------------------------------------------
// Size rule, memory and set-up

// The rule, stated independently: powers of two 2 .. 2048 for any flags below
// 256; the other lengths only without real-transform flags.
bool expected_support(int64_t n, uint32_t flags) {
  // The flag limit comes first because it rejects a size of either kind. After the power-of-two
  // loop, flags from 0x10 up mean that a real transform is asked for, which the other lengths
  // lack.
  if (flags > 0xFF) return false;
  for (int64_t p = 2; p <= 2048; p *= 2)
    if (n == p) return true;
  if (flags >= 0x10) return false;
  return std::find(std::begin(kOtherLengths), std::end(kOtherLengths), n) != std::end(kOtherLengths);
}

TEST(FftObject, StateQueryTable) {
  struct Case {
    int32_t n;
    uint32_t flags;
    uint32_t bytes;
  };
  // The supported size is 47 bytes whatever the length: room for a state of up to 40 bytes plus at
  // most 7 bytes skipped to reach a multiple of eight. Unsupported requests give 0.
  const Case cases[] = {{64, 0x01, 47},  {6, 0x10, 0},       {6, 0x0F, 47},  {4096, 0x01, 0},
                        {64, 0x100, 0},  {1, 0x01, 0},       {-64, 0x01, 0}, {2, 0xFF, 47},
                        {2048, 0xFF, 47}, {960, 0x00, 47},   {960, 0x80, 0}, {8192, 0x00, 0},
                        {0, 0x00, 0},     {INT32_MIN, 0x0, 0}, {INT32_MAX, 0x0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZYL_fft_state_query_mem(c.n, c.flags), c.bytes) << c.n << " flags " << c.flags;
  }
}

TEST(FftObject, SupportQueriesAndInitFollowOneRule) {
  const uint32_t flag_sets[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x0F, 0x10, 0x20,       0x40,
                                0x80, 0x81, 0xF0, 0xFF, 0x100, 0x101, 0x80000000u, 0xFFFFFFFFu};
  // Besides the int32_t limits, the list has values that resemble supported ones: 1 << 30 and 8192
  // are powers of two beyond 2048, and 65536 + 64 becomes 64 if cut to 16 bits.
  std::vector<int64_t> sizes = {INT32_MIN, -2048, -6, INT32_MAX, 1 << 30, 8192, 65536 + 64};
  for (int64_t n = -4; n <= 4100; ++n) sizes.push_back(n);
  // 47 bytes rounded up to 48. With an aligned start the state lies at the beginning.
  alignas(8) unsigned char memory[48];
  for (uint32_t flags : flag_sets) {
    for (int64_t n : sizes) {
      const bool want = expected_support(n, flags);
      const auto size = static_cast<int32_t>(n);
      ASSERT_EQ(ZYL_fft_is_supported(size, flags), want ? 1 : 0) << n << " flags " << flags;
      ASSERT_EQ(ZYL_fft_state_query_mem(size, flags), want ? 47u : 0u) << n << " flags " << flags;
      // The scratch query must give 0 whether or not the size is supported, so it cannot be used
      // to tell the two cases apart.
      ASSERT_EQ(ZYL_fft_scratch_query_mem(size, flags), 0u) << n << " flags " << flags;
      std::memset(memory, 0xAB, sizeof memory);
      // Init takes an unsigned size, so the negative ones arrive as huge values: -64 becomes
      // 4294967232, which must be refused as well.
      zyl_fft_state* state = ZYL_fft_init(memory, static_cast<uint32_t>(size), flags);
      ASSERT_EQ(state != nullptr, want) << n << " flags " << flags;
      if (!want) {
        // A refused init must leave the caller's memory as it was, so the fill byte is checked
        // across the whole buffer.
        for (unsigned char b : memory) ASSERT_EQ(b, 0xAB) << n << " flags " << flags << ": memory written";
      }
    }
  }
  // Size and flags are valid here, so the null result is due to the null memory alone.
  EXPECT_EQ(ZYL_fft_init(nullptr, 64, 0x01), nullptr);
}

TEST(FftObject, InitPlacesTheStateAtTheNextMultipleOfEightWithinTheQueriedBytes) {
  // Holds the largest start offset, the 47 queried bytes and 8 bytes of margin, so a write behind
  // the state still hits memory the test can inspect.
  alignas(8) unsigned char memory[8 + 47 + 8];
  for (std::size_t offset = 0; offset < 8; ++offset) {
    std::memset(memory, 0xAB, sizeof memory);
    unsigned char* mem = memory + offset;
    auto* state = reinterpret_cast<unsigned char*>(ZYL_fft_init(mem, 64, 0xFF));
    ASSERT_NE(state, nullptr) << offset;
    // Only offset 0 is aligned already; offsets 1 to 7 round up to 8.
    EXPECT_EQ(state - memory, offset == 0 ? 0 : 8) << offset;
    // Offset 1 is the tightest case: the state starts 7 bytes into the given memory, so its size
    // plus 7 must fit in the 47 queried bytes.
    EXPECT_LE(state + sizeof(zyl_fft_state), mem + ZYL_fft_state_query_mem(64, 0xFF)) << offset;
    for (std::size_t i = 0; i < sizeof memory; ++i) {
      // Splits the buffer into the state itself, whose content is not judged here, and the bytes
      // around it, which must keep the fill value. That includes the skipped alignment bytes.
      const bool inside = memory + i >= state && memory + i < state + sizeof(zyl_fft_state);
      if (!inside) {
        ASSERT_EQ(memory[i], 0xAB) << offset << ": byte " << i << " written";
      }
    }
  }
}

TEST(FftObject, InitFillsTheSlotsOfTheRequestedTransforms) {
  struct Slot {
    // A pointer to member lets one loop check the four kernel fields through state->*field.
    zyl_fft_work_kernel zyl_fft_state::*field;
    uint32_t flags;  // the complex and the real flag of the slot
    const zyl_fft_work_kernel* pow2_table;
    const zyl_fft_work_kernel* odd_table;
  };
  // Each mask joins a complex flag in the low four bits with the real flag four bits higher, for
  // example 0x11 = 0x01 | 0x10. Either one fills the slot, since a real transform runs the complex
  // kernel of the same direction and scaling.
  const Slot slots[] = {{&zyl_fft_state::fwd_scaled, 0x11, zyl_fft_cplx_fwd_scl, zyl_odd_fft_cplx_fwd_scl},
                        {&zyl_fft_state::fwd_unscaled, 0x22, zyl_fft_cplx_fwd_usc, zyl_odd_fft_cplx_fwd_usc},
                        {&zyl_fft_state::inv_scaled, 0x44, zyl_fft_cplx_inv_scl, zyl_odd_fft_cplx_inv_scl},
                        {&zyl_fft_state::inv_unscaled, 0x88, zyl_fft_cplx_inv_usc, zyl_odd_fft_cplx_inv_usc}};
  alignas(8) unsigned char memory[48];
  for (uint32_t n : {64u, 2048u, 6u, 960u}) {
    const bool pow2 = (n & (n - 1)) == 0;
    // 64 gives index 6 in the power-of-two table, while 960, the last of the 31 other lengths,
    // gives index 30 in the other one. The order of kOtherLengths must therefore match the
    // library's tables.
    const std::size_t index = pow2 ? log2_of(n) : static_cast<std::size_t>(
        std::find(std::begin(kOtherLengths), std::end(kOtherLengths), static_cast<int32_t>(n)) - kOtherLengths);
    // The other lengths stop at 0x0F because init refuses them with real flags, and the assertion
    // below would fail.
    for (uint32_t flags = 0; flags <= (pow2 ? 0xFFu : 0x0Fu); ++flags) {
      std::memset(memory, 0xAB, sizeof memory);
      const zyl_fft_state* state = ZYL_fft_init(memory, n, flags);
      ASSERT_NE(state, nullptr) << n << " flags " << flags;
      EXPECT_EQ(state->N, n);
      EXPECT_EQ(state->flags, flags);
      for (const Slot& s : slots) {
        // With n = 64 and flags 0x21, fwd_scaled is filled through 0x01 and fwd_unscaled through
        // 0x20, while both inverse slots must be null. The 0xAB fill makes sure that a slot left
        // unwritten is not mistaken for a null one.
        const zyl_fft_work_kernel want = (flags & s.flags) ? (pow2 ? s.pow2_table : s.odd_table)[index] : nullptr;
        ASSERT_EQ(state->*s.field, want) << n << " flags " << flags;
      }
    }
  }
}

TEST(FftObject, ShutdownZeroesTheStateAndInitMayRunAgain) {
  alignas(8) unsigned char memory[48];
  zyl_fft_state* state = ZYL_fft_init(memory, 64, 0xFF);
  ASSERT_NE(state, nullptr);
  ZYL_fft_shutdown(state);
  // Checks the whole state byte by byte, so N, flags, the kernel pointers and padding must all be
  // zero.
  for (std::size_t i = 0; i < sizeof(zyl_fft_state); ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(state)[i], 0);
  // Shutting down a null state must simply return.
  ZYL_fft_shutdown(nullptr);

  state = ZYL_fft_init(memory, 16, 0x02);
  ASSERT_NE(state, nullptr);
  // This init runs over a live state without a shutdown in between. The first one had filled
  // fwd_unscaled, so the null check below proves that old slots are cleared.
  state = ZYL_fft_init(memory, 6, 0x01);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->N, 6u);
  EXPECT_EQ(state->fwd_unscaled, nullptr);
  // Index 0 is length 6, the first of the other lengths.
  EXPECT_EQ(state->fwd_scaled, zyl_odd_fft_cplx_fwd_scl[0]);
}

// ---------------------------------------------------------------------------
// The kernels

// How a power-of-two kernel gets its buffers.
enum class Mode { separate_work, work_is_in, null_in, in_is_out };
const Mode kModes[] = {Mode::separate_work, Mode::work_is_in, Mode::null_in, Mode::in_is_out};
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::separate_work: return "separate work";
    case Mode::work_is_in: return "work = in";
    case Mode::null_in: return "in null";
    case Mode::in_is_out: return "in = out";
  }
  return "";
}

struct KernelRun {
  // Holds the 2N output floats, interleaved as real and imaginary parts.
  std::vector<float> out;
  bool guards_intact;
  bool in_kept;    // in holds x after the call
  bool work_kept;  // work still holds its guard pattern
};

// Runs kernel on x in the given mode. Every buffer starts as guard words (a
// NaN pattern), so a kernel that reads work before writing it, or leaves an
// output unwritten, shows it in the result. For N <= 8 the modes without a
// separate work area pass a null work.
KernelRun run_kernel(zyl_fft_work_kernel kernel, const std::vector<float>& x, Mode mode) {
  // x holds two floats per point, so 16 floats mean N = 8.
  const bool small = x.size() <= 16;
  GuardedFloats in(x.size()), out(x.size()), work(x.size());
  KernelRun r{};
  switch (mode) {
    case Mode::separate_work:
      std::copy(x.begin(), x.end(), in.data());
      // The plain case: three distinct buffers, so in_kept and work_kept both have a clear meaning
      // afterwards.
      kernel(out.data(), in.data(), work.data());
      break;
    case Mode::work_is_in:
      std::copy(x.begin(), x.end(), in.data());
      // The kernel may use in as scratch space, so its content after the call is unspecified for
      // sizes that need a work area.
      kernel(out.data(), in.data(), in.data());
      break;
    case Mode::null_in:
      std::copy(x.begin(), x.end(), out.data());
      // With a null in the kernel takes its input from out, which is why x was copied there. The
      // sizes above 8 still get a real work buffer, since they cannot do without one when input
      // and output coincide.
      kernel(out.data(), nullptr, small ? nullptr : work.data());
      break;
    case Mode::in_is_out:
      std::copy(x.begin(), x.end(), out.data());
      // The same in-place request as a null in, but spelled out by passing the output pointer
      // twice; both spellings must give the right result.
      kernel(out.data(), out.data(), small ? nullptr : work.data());
      break;
  }
  r.out = copy_of(out);
  r.guards_intact = in.intact() && out.intact() && work.intact();
  // Meaningful for the two modes that fill in. In the other two, in still holds its guard pattern
  // and this comes out false, so callers must check the mode first.
  r.in_kept = vek::test::bit_equal(in.data(), x.data(), x.size());
  const uint32_t fill = work.pattern();
  r.work_kept = true;
  // Compares bytes and not floats, because the pattern is a NaN and would not equal itself.
  for (std::size_t i = 0; i < x.size(); ++i) r.work_kept = r.work_kept && std::memcmp(&work[i], &fill, 4) == 0;
  return r;
}

TEST(FftObjectKernels, PowerOfTwoKernelsMatchTheReferenceInEveryBufferMode) {
  for (uint32_t n : power_of_two_sizes()) {
    const auto x = vek::test::random_floats(2 * n, 100 + n);
    const auto xc = vek::test::to_complex(x.data(), n);
    for (const Variant& v : kVariants) {
      const auto want = vek::test::reference_dft(xc, v.sign, v.scaled ? 1.0 / n : 1.0);
      for (Mode mode : kModes) {
        // run_kernel sets up new buffers for each call, so one mode cannot leave data behind that
        // helps the next one pass.
        const KernelRun r = run_kernel(v.pow2_table[log2_of(n)], x, mode);
        const std::string where = name(v.what, n) + ", " + mode_name(mode);
        EXPECT_LE(vek::test::relative_error(r.out.data(), want), kernel_bound(n)) << where;
        EXPECT_TRUE(r.guards_intact) << where << ": wrote outside its buffers";
        // in is only read, unless it is the work area of a kernel that uses one.
        if (mode == Mode::separate_work || (mode == Mode::work_is_in && n <= 8)) {
          EXPECT_TRUE(r.in_kept) << where << ": in changed";
        }
        // Sizes up to 8 need no work area, so the buffer handed to them must keep its pattern.
        // That is what allows callers to pass null for it.
        if (mode == Mode::separate_work && n <= 8) {
          EXPECT_TRUE(r.work_kept) << where << ": work touched";
        }
      }
    }
  }
}

TEST(FftObjectKernels, ImpulsesAndConstantsGiveExactSpectra) {
  for (uint32_t n : power_of_two_sizes()) {
    const float inv_n = 1.0f / static_cast<float>(n);
    std::vector<float> impulse(2 * n, 0.0f), constant(2 * n, 0.0f);
    impulse[0] = 1.0f;
    // A real constant; the imaginary parts stay 0. 0.75 and its sums up to 0.75 * 2048 are exact
    // in float32, so rounding cannot hide an error.
    for (uint32_t j = 0; j < n; ++j) constant[2 * j] = 0.75f;
    for (const Variant& v : kVariants) {
      const float scale = v.scaled ? inv_n : 1.0f;
      const auto flat = run_kernel(v.pow2_table[log2_of(n)], impulse, Mode::separate_work).out;
      const auto peak = run_kernel(v.pow2_table[log2_of(n)], constant, Mode::separate_work).out;
      for (uint32_t k = 0; k < n; ++k) {
        // Just x[0] is nonzero, so each bin is that value times the scale and no rounding takes
        // place.
        ASSERT_EQ(flat[2 * k], scale) << name(v.what, n) << " bin " << k;
        ASSERT_EQ(flat[2 * k + 1], 0.0f) << name(v.what, n) << " bin " << k;
        // The whole sum collects in bin 0: for n = 8 it is 6 unscaled and 0.75 scaled. The other
        // bins must cancel to exactly zero.
        ASSERT_EQ(peak[2 * k], k == 0 ? 0.75f * static_cast<float>(n) * scale : 0.0f) << name(v.what, n) << " bin " << k;
        ASSERT_EQ(peak[2 * k + 1], 0.0f) << name(v.what, n) << " bin " << k;
      }
    }
  }
}

TEST(FftObjectKernels, ScaledIsUnscaledTimesOneOverN) {
  for (uint32_t n : power_of_two_sizes()) {
    const auto x = vek::test::random_floats(2 * n, 200 + n);
    const float inv_n = 1.0f / static_cast<float>(n);
    for (auto [plain, scaled] : {std::pair{kVariants[0], kVariants[2]}, std::pair{kVariants[1], kVariants[3]}}) {
      auto want = run_kernel(plain.pow2_table[log2_of(n)], x, Mode::separate_work).out;
      // 1/n is a power of two, so this multiplication is exact for normal floats and the scaled
      // kernel can be held to equal values instead of an error bound.
      for (float& w : want) w *= inv_n;
      const auto got = run_kernel(scaled.pow2_table[log2_of(n)], x, Mode::separate_work).out;
      EXPECT_TRUE(same_values(got.data(), want.data(), want.size())) << name(scaled.what, n);
    }
  }
}

// The kernels run the radix-4 family's decomposition and twiddles; only the
// 16-point kernels differ (the radix-4 one uses six-decimal constants).
TEST(FftObjectKernels, EqualTheRadix4KernelsButSixteenPoints) {
  for (uint32_t n : power_of_two_sizes()) {
    if (n == 16) continue;
    const auto x = vek::test::random_floats(2 * n, 300 + n);
    const auto size = static_cast<int32_t>(n);
    // Listed in the order of kVariants, because index i selects both the radix-4 kernel and the
    // table it is compared with.
    const zyl_fft_kernel radix4[] = {ZYL_r4_cplx_fwd_unscaled(size), ZYL_r4_cplx_inv_unscaled(size),
                                     ZYL_r4_cplx_fwd_scaled(size), ZYL_r4_cplx_inv_scaled(size)};
    for (std::size_t i = 0; i < 4; ++i) {
      // The radix-4 kernel takes a non-const input and gets its own copy, so x stays valid for the
      // next kernel and for run_kernel.
      std::vector<float> in = x, want(x.size());
      radix4[i](want.data(), in.data(), n);
      const auto got = run_kernel(kVariants[i].pow2_table[log2_of(n)], x, Mode::work_is_in).out;
      EXPECT_TRUE(same_values(got.data(), want.data(), want.size())) << name(kVariants[i].what, n);
    }
  }
}

TEST(FftObjectKernels, OtherLengthEntriesIgnoreWorkAndMatchTheReference) {
  for (std::size_t i = 0; i < std::size(kOtherLengths); ++i) {
    const auto n = static_cast<uint32_t>(kOtherLengths[i]);
    const auto x = vek::test::random_floats(2 * n, 400 + n);
    const auto xc = vek::test::to_complex(x.data(), n);
    for (const Variant& v : kVariants) {
      GuardedFloats in(x.size()), out(x.size());
      std::copy(x.begin(), x.end(), in.data());
      // Index i addresses kOtherLengths and the kernel table alike. Passing a null work shows that
      // these entries do not use it.
      v.odd_table[i](out.data(), in.data(), nullptr);
      const auto want = vek::test::reference_dft(xc, v.sign, v.scaled ? 1.0 / n : 1.0);
      EXPECT_LE(vek::test::relative_error(out.data(), want), kernel_bound(n)) << name(v.what, n);
      EXPECT_TRUE(in.intact() && out.intact()) << name(v.what, n) << ": wrote outside its buffers";
    }
  }
}

TEST(FftObjectKernels, TablesHoldNoKernelAtLogZero) {
  // Index 0 would be length 1, which the size rule refuses. The null entry keeps index equal to
  // log2 of the size for the others.
  for (const Variant& v : kVariants) EXPECT_EQ(v.pow2_table[0], nullptr) << v.what;
}

// ---------------------------------------------------------------------------
// The transforms

// An object for n and flags in its own memory.
class Object {
 public:
  // state_ points into the object's own memory_, so an Object must stay where it was built: a copy
  // would still refer to the memory of the original. state_ is null when init refuses the request,
  // and callers that vary the size assert on get().
  Object(uint32_t n, uint32_t flags) : state_(ZYL_fft_init(memory_, n, flags)) {}
  const zyl_fft_state* get() const { return state_; }

 private:
  alignas(8) unsigned char memory_[48];
  zyl_fft_state* state_;
};

using Transform = void (*)(const zyl_fft_state*, float*, float*);

// Runs a transform on a copy of x with guard words around both buffers.
std::vector<float> run(Transform t, const Object& object, const std::vector<float>& x, bool* guards_intact = nullptr,
                       bool* in_kept = nullptr) {
  // in is a private copy, so callers may pass the same vector to several transforms even though
  // larger sizes can overwrite their input.
  GuardedFloats in(x.size()), out(x.size());
  std::copy(x.begin(), x.end(), in.data());
  t(object.get(), out.data(), in.data());
  if (guards_intact != nullptr) *guards_intact = in.intact() && out.intact();
  if (in_kept != nullptr) *in_kept = vek::test::bit_equal(in.data(), x.data(), x.size());
  return copy_of(out);
}

TEST(FftObjectTransforms, ComplexRoundTripsReturnTheInputForEverySize) {
  for (uint32_t n : every_size()) {
    // 0x0F requests the four complex transforms, the most that the sizes other than powers of two
    // accept.
    const Object object(n, 0x0F);
    ASSERT_NE(object.get(), nullptr) << n;
    const auto x = vek::test::random_floats(2 * n, 500 + n);
    const auto xc = vek::test::to_complex(x.data(), n);
    struct Trip {
      Transform there, back;
    };
    // Each trip contains exactly one scaled transform, so the factor n of a forward and inverse
    // pair is cancelled once. The two trips together run all four complex slots.
    for (const Trip& t : {Trip{ZYL_fft_CLfwd_unscaledCL, ZYL_fft_CLinv_scaledCL},
                          Trip{ZYL_fft_CLfwd_scaledCL, ZYL_fft_CLinv_unscaledCL}}) {
      bool guards_there = false, guards_back = false, kept_there = false, kept_back = false;
      const auto spectrum = run(t.there, object, x, &guards_there, &kept_there);
      const auto back = run(t.back, object, spectrum, &guards_back, &kept_back);
      // Two transforms run one after the other, so their error bounds add up.
      EXPECT_LE(vek::test::relative_error(back.data(), xc), 2 * kernel_bound(n)) << n;
      EXPECT_TRUE(guards_there && guards_back) << n << ": wrote outside its buffers";
      // Up to 8 points no work area is needed and in must survive. Larger sizes may use in as
      // scratch, so nothing is asserted for them.
      if (n <= 8) {
        EXPECT_TRUE(kept_there && kept_back) << n << ": in changed";
      }
    }
  }
}

TEST(FftObjectTransforms, ComplexTransformsRunTheirSlotsKernel) {
  // In the order of kVariants, so that index i gives the sign and scale of the reference. A
  // transform wired to the wrong slot would differ in direction or gain.
  const Transform transforms[] = {ZYL_fft_CLfwd_unscaledCL, ZYL_fft_CLinv_unscaledCL, ZYL_fft_CLfwd_scaledCL,
                                  ZYL_fft_CLinv_scaledCL};
  // 16 and 2048 take the power-of-two tables and 45 takes the other one.
  for (uint32_t n : {16u, 2048u, 45u}) {
    const Object object(n, 0x0F);
    const auto x = vek::test::random_floats(2 * n, 600 + n);
    const auto xc = vek::test::to_complex(x.data(), n);
    for (std::size_t i = 0; i < 4; ++i) {
      const Variant& v = kVariants[i];
      const auto want = vek::test::reference_dft(xc, v.sign, v.scaled ? 1.0 / n : 1.0);
      EXPECT_LE(vek::test::relative_error(run(transforms[i], object, x).data(), want), kernel_bound(n))
          << name(v.what, n);
    }
  }
}

// The object's real transforms against the real-input FFT functions of the
// same scaling. They share the split step, and their complex kernels agree
// but for 16 points, so the bound is that of float32 rounding.
TEST(FftObjectTransforms, RealTransformsEqualTheRealInputFft) {
  using Whole = float* (*)(float*, float*, uint32_t);
  using Inverse = void (*)(float*, float*, uint32_t);
  for (uint32_t n : power_of_two_sizes()) {
    const Object object(n, 0xF0);
    ASSERT_NE(object.get(), nullptr) << n;
    // A real transform of an n-point object works on 2n real values, so x is a plain signal here
    // and not n complex numbers.
    const auto x = vek::test::random_floats(2 * n, 700 + n);
    // The explicit Transform and Whole types turn the function names into pointers of one type, so
    // both tuples match and can share an initialiser list.
    for (auto [ours, theirs, what] : {std::tuple{Transform{ZYL_fft_CLfwd_unscaledL}, Whole{ZYL_r4_rfft_nn}, "fwd unscaled"},
                                      std::tuple{Transform{ZYL_fft_CLfwd_scaledL}, Whole{ZYL_r4_rfft_nn_s}, "fwd scaled"}}) {
      std::vector<float> in = x, want(x.size());
      theirs(in.data(), want.data(), n);
      bool guards = false, kept = false;
      const auto got = run(ours, object, x, &guards, &kept);
      EXPECT_LE(relative_difference(got, want), 1e-6) << name(what, n);
      EXPECT_TRUE(guards) << name(what, n) << ": wrote outside its buffers";
      if (n <= 8) {
        EXPECT_TRUE(kept) << name(what, n) << ": in changed";
      }
    }
    // A separate loop because the inverse functions return void. Random values serve as the packed
    // spectrum: both sides read the same layout, so x need not come from a forward transform.
    for (auto [ours, theirs, what] : {std::tuple{Transform{ZYL_fft_Linv_unscaledCL}, Inverse{ZYL_r4_inv_rfft_nn}, "inv unscaled"},
                                      std::tuple{Transform{ZYL_fft_Linv_scaledCL}, Inverse{ZYL_r4_inv_rfft_nn_s}, "inv scaled"}}) {
      std::vector<float> in = x, want(x.size());
      theirs(in.data(), want.data(), n);
      bool guards = false;
      const auto got = run(ours, object, x, &guards);
      EXPECT_LE(relative_difference(got, want), 1e-6) << name(what, n);
      EXPECT_TRUE(guards) << name(what, n) << ": wrote outside its buffers";
    }
  }
}

TEST(FftObjectTransforms, RealRoundTripsReturnTheSignal) {
  for (uint32_t n : power_of_two_sizes()) {
    const Object object(n, 0xF0);
    const auto x = vek::test::random_floats(2 * n, 800 + n);
    const auto spectrum = run(ZYL_fft_CLfwd_unscaledL, object, x);
    // The inverse gets the spectrum through run, which copies it, so the same spectrum can be used
    // again for the doubly unscaled trip below.
    auto back = run(ZYL_fft_Linv_scaledCL, object, spectrum);
    EXPECT_LE(relative_difference(back, x), 1e-6) << n << " unscaled then scaled";
    back = run(ZYL_fft_Linv_unscaledCL, object, run(ZYL_fft_CLfwd_scaledL, object, x));
    EXPECT_LE(relative_difference(back, x), 1e-6) << n << " scaled then unscaled";
    auto twice = x;
    // Without scaling in either direction the signal comes back multiplied by the real length 2n,
    // not by n. For n = 4 the factor is 8.
    for (float& v : twice) v *= 2.0f * static_cast<float>(n);
    back = run(ZYL_fft_Linv_unscaledCL, object, spectrum);
    EXPECT_LE(relative_difference(back, twice), 1e-6) << n << " unscaled both ways";
  }
}

}  // namespace
