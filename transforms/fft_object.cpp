// The generic FFT object: size rule, set-up, the complex and real transforms,
// its kernel tables and the entries of the lengths that are not powers of two.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "real_split.h"
#include "vek/zyl_fft.h"
#include "vek/zyl_fft_object.h"

// Entries with the object's calling shape for the radix-4 kernels of the other
// lengths: the work argument gives way to the size, and the kernel, reached by
// a tail call, uses in as its work area.
#define ZYL_FFT_ODD_ENTRIES(N)                                                                                    \
  void zyl_fft_fwd_usc_##N(float* o, const float* i, float*) { ZYL_r4_fft_##N(o, const_cast<float*>(i), N); }     \
  void zyl_fft_inv_usc_##N(float* o, const float* i, float*) { ZYL_r4_inv_fft_##N(o, const_cast<float*>(i), N); } \
  void zyl_fft_fwd_scl_##N(float* o, const float* i, float*) { ZYL_r4_fft_##N##_s(o, const_cast<float*>(i), N); } \
  void zyl_fft_inv_scl_##N(float* o, const float* i, float*) {                                                    \
    ZYL_r4_inv_fft_##N##_s(o, const_cast<float*>(i), N);                                                          \
  }

#define ZYL_ENTRY(PREFIX, N) PREFIX##N,
#define ZYL_FWD_SCL(N) ZYL_ENTRY(zyl_fft_fwd_scl_, N)
#define ZYL_FWD_USC(N) ZYL_ENTRY(zyl_fft_fwd_usc_, N)
#define ZYL_INV_SCL(N) ZYL_ENTRY(zyl_fft_inv_scl_, N)
#define ZYL_INV_USC(N) ZYL_ENTRY(zyl_fft_inv_usc_, N)

extern "C" {

ZYL_R4_OTHER_SIZES(ZYL_FFT_ODD_ENTRIES)

const zyl_fft_work_kernel zyl_fft_cplx_fwd_scl[12] = {nullptr, ZYL_FFT_OBJECT_POW2_SIZES(ZYL_FWD_SCL)};
const zyl_fft_work_kernel zyl_fft_cplx_fwd_usc[12] = {nullptr, ZYL_FFT_OBJECT_POW2_SIZES(ZYL_FWD_USC)};
const zyl_fft_work_kernel zyl_fft_cplx_inv_scl[12] = {nullptr, ZYL_FFT_OBJECT_POW2_SIZES(ZYL_INV_SCL)};
const zyl_fft_work_kernel zyl_fft_cplx_inv_usc[12] = {nullptr, ZYL_FFT_OBJECT_POW2_SIZES(ZYL_INV_USC)};

const zyl_fft_work_kernel zyl_odd_fft_cplx_fwd_scl[31] = {ZYL_R4_OTHER_SIZES(ZYL_FWD_SCL)};
const zyl_fft_work_kernel zyl_odd_fft_cplx_fwd_usc[31] = {ZYL_R4_OTHER_SIZES(ZYL_FWD_USC)};
const zyl_fft_work_kernel zyl_odd_fft_cplx_inv_scl[31] = {ZYL_R4_OTHER_SIZES(ZYL_INV_SCL)};
const zyl_fft_work_kernel zyl_odd_fft_cplx_inv_usc[31] = {ZYL_R4_OTHER_SIZES(ZYL_INV_USC)};

}  // extern "C"

namespace {

constexpr uint32_t kComplexFlags = 0x0F;
constexpr uint32_t kAllFlags = 0xFF;
constexpr int32_t kLargestSize = 2048;
constexpr uint32_t kStateBytes = 47;  // the state and up to 7 bytes to align it
static_assert(sizeof(void*) != 8 || sizeof(zyl_fft_state) == 40);
static_assert(sizeof(zyl_fft_state) + 7 <= kStateBytes);

// Flag bits by slot: the complex and the real transform of one direction and
// scaling share a kernel.
constexpr uint32_t kFwdScaled = 0x01 | 0x10;
constexpr uint32_t kFwdUnscaled = 0x02 | 0x20;
constexpr uint32_t kInvScaled = 0x04 | 0x40;
constexpr uint32_t kInvUnscaled = 0x08 | 0x80;

bool is_power_of_two_size(int32_t n) {
  return n >= 2 && n <= kLargestSize && std::has_single_bit(static_cast<uint32_t>(n));
}

// Position of n in the ascending zyl_non_power_two_lengths, or -1.
int32_t other_length_index(int32_t n) {
  const int32_t* first = zyl_non_power_two_lengths;
  const int32_t* last = first + zyl_num_of_non_power_two_lengths;
  const int32_t* it = std::lower_bound(first, last, n);
  return it != last && *it == n ? static_cast<int32_t>(it - first) : -1;
}

bool supported(int32_t n, uint32_t flags) {
  if (flags > kAllFlags) return false;
  if (is_power_of_two_size(n)) return true;
  return (flags & ~kComplexFlags) == 0 && other_length_index(n) >= 0;
}

// The split step of the real transforms on the object's table: sin(pi k/n) and
// cos(pi k/n) at k times 4096/n in rows 0 and 1. s is 1 or 1/2.
template <bool Inverse>
void split_step(float* data, uint32_t n, float s) {
  using namespace vek::real_split;
  const float f = Inverse ? s : 0.5f * s;
  twiddle_ends<Inverse>(data, n, s);
  const uint32_t stride = 1u << (std::countl_zero(n) - 19);
  const float* sines = zyl_fft_real_twiddle_table;
  const float* cosines = zyl_fft_real_twiddle_table + 2048;
  for (uint32_t k = 1; k < n / 2; ++k) {
    twiddle_pair_at<Inverse>(data, n, k, f, f * cosines[k * stride], f * sines[k * stride]);
  }
}

void real_forward(zyl_fft_work_kernel kernel, uint32_t n, float* out, float* in, float s) {
  kernel(out, in, in);
  split_step<false>(out, n, s);
}

void real_inverse(zyl_fft_work_kernel kernel, uint32_t n, float* out, float* in, float s) {
  split_step<true>(in, n, s);
  kernel(out, in, in);
}

}  // namespace

extern "C" {

int32_t ZYL_fft_is_supported(int32_t n, uint32_t flags) { return supported(n, flags) ? 1 : 0; }

uint32_t ZYL_fft_state_query_mem(int32_t n, uint32_t flags) { return supported(n, flags) ? kStateBytes : 0; }

uint32_t ZYL_fft_scratch_query_mem(int32_t, uint32_t) { return 0; }

zyl_fft_state* ZYL_fft_init(void* mem, uint32_t n, uint32_t flags) {
  const int32_t size = static_cast<int32_t>(n);
  if (mem == nullptr || !supported(size, flags)) return nullptr;
  const uintptr_t address = (reinterpret_cast<uintptr_t>(mem) + 7) & ~uintptr_t{7};
  auto* state = reinterpret_cast<zyl_fft_state*>(address);
  *state = zyl_fft_state{nullptr, nullptr, nullptr, nullptr, n, flags};

  const zyl_fft_work_kernel *fwd_scl, *fwd_usc, *inv_scl, *inv_usc;
  int32_t i;
  if (is_power_of_two_size(size)) {
    i = std::countr_zero(n);
    fwd_scl = zyl_fft_cplx_fwd_scl;
    fwd_usc = zyl_fft_cplx_fwd_usc;
    inv_scl = zyl_fft_cplx_inv_scl;
    inv_usc = zyl_fft_cplx_inv_usc;
  } else {
    i = other_length_index(size);
    fwd_scl = zyl_odd_fft_cplx_fwd_scl;
    fwd_usc = zyl_odd_fft_cplx_fwd_usc;
    inv_scl = zyl_odd_fft_cplx_inv_scl;
    inv_usc = zyl_odd_fft_cplx_inv_usc;
  }
  if (flags & kFwdScaled) state->fwd_scaled = fwd_scl[i];
  if (flags & kInvScaled) state->inv_scaled = inv_scl[i];
  if (flags & kFwdUnscaled) state->fwd_unscaled = fwd_usc[i];
  if (flags & kInvUnscaled) state->inv_unscaled = inv_usc[i];
  return state;
}

void ZYL_fft_shutdown(zyl_fft_state* state) {
  if (state != nullptr) std::memset(state, 0, sizeof *state);
}

// The complex transforms pass in as the kernel's work area.
void ZYL_fft_CLfwd_scaledCL(const zyl_fft_state* state, float* out, float* in) { state->fwd_scaled(out, in, in); }
void ZYL_fft_CLfwd_unscaledCL(const zyl_fft_state* state, float* out, float* in) {
  state->fwd_unscaled(out, in, in);
}
void ZYL_fft_CLinv_scaledCL(const zyl_fft_state* state, float* out, float* in) { state->inv_scaled(out, in, in); }
void ZYL_fft_CLinv_unscaledCL(const zyl_fft_state* state, float* out, float* in) {
  state->inv_unscaled(out, in, in);
}

void ZYL_fft_CLfwd_scaledL(const zyl_fft_state* state, float* out, float* in) {
  real_forward(state->fwd_scaled, state->N, out, in, 0.5f);
}
void ZYL_fft_CLfwd_unscaledL(const zyl_fft_state* state, float* out, float* in) {
  real_forward(state->fwd_unscaled, state->N, out, in, 1.0f);
}
void ZYL_fft_Linv_scaledCL(const zyl_fft_state* state, float* out, float* in) {
  real_inverse(state->inv_scaled, state->N, out, in, 0.5f);
}
void ZYL_fft_Linv_unscaledCL(const zyl_fft_state* state, float* out, float* in) {
  real_inverse(state->inv_unscaled, state->N, out, in, 1.0f);
}

}  // extern "C"
