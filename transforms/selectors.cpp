// Pair tables and size selectors of the two kernel families.
#include <cstddef>

#include "vek/zyl_fft.h"

namespace {

// Records in table order: the powers of two ascending, then the other lengths.
#define ZYL_R4_FWD_RECORD(N) {ZYL_r4_fft_##N, ZYL_r4_fft_##N##_s},
#define ZYL_R4_INV_RECORD(N) {ZYL_r4_inv_fft_##N, ZYL_r4_inv_fft_##N##_s},
#define ZYL_R8_FWD_RECORD(N) {ZYL_r8_fft_##N, ZYL_r8_fft_##N##_s},
#define ZYL_R8_INV_RECORD(N) {ZYL_r8_inv_fft_##N, ZYL_r8_inv_fft_##N##_s},
#define ZYL_SIZE_ENTRY(N) N,

// These arrays expand the same size lists, in the same order, as the record tables below, so the
// position of a length here is also the index of its kernels there. Changing the order in only one
// place would make a lookup return another length's kernels.
constexpr int32_t kR4Sizes[] = {ZYL_R4_POW2_SIZES(ZYL_SIZE_ENTRY) ZYL_R4_OTHER_SIZES(ZYL_SIZE_ENTRY)};
constexpr int32_t kR8Sizes[] = {ZYL_R8_POW2_SIZES(ZYL_SIZE_ENTRY) ZYL_R8_OTHER_SIZES(ZYL_SIZE_ENTRY)};

const zyl_fft_pair zyl_r4_cplx_fwd_pairs[] = {
    ZYL_R4_POW2_SIZES(ZYL_R4_FWD_RECORD) ZYL_R4_OTHER_SIZES(ZYL_R4_FWD_RECORD)};
const zyl_fft_pair zyl_r4_cplx_inv_pairs[] = {
    ZYL_R4_POW2_SIZES(ZYL_R4_INV_RECORD) ZYL_R4_OTHER_SIZES(ZYL_R4_INV_RECORD)};
const zyl_fft_pair zyl_r8_cplx_fwd_pairs[] = {
    ZYL_R8_POW2_SIZES(ZYL_R8_FWD_RECORD) ZYL_R8_OTHER_SIZES(ZYL_R8_FWD_RECORD)};
const zyl_fft_pair zyl_r8_cplx_inv_pairs[] = {
    ZYL_R8_POW2_SIZES(ZYL_R8_INV_RECORD) ZYL_R8_OTHER_SIZES(ZYL_R8_INV_RECORD)};

// Only the forward tables are counted; the inverse ones expand the same lists and so have the same
// length. A length added to a list has to be matched here.
static_assert(sizeof(zyl_r4_cplx_fwd_pairs) / sizeof(zyl_fft_pair) == 43);
static_assert(sizeof(zyl_r8_cplx_fwd_pairs) / sizeof(zyl_fft_pair) == 16);

// Linear search giving the index of the first match, or -1. The case macros store its result in a
// constexpr variable, so the loop runs in the compiler and not at lookup.
template <std::size_t K>
constexpr int position(const int32_t (&sizes)[K], int32_t n) {
  for (std::size_t i = 0; i < K; ++i)
    if (sizes[i] == n) return static_cast<int>(i);
  return -1;
}

// Record index of n, -1 outside the family: a switch whose case values are
// resolved at compile time, so a lookup is constant time. 8192 answers as 4096.
#define ZYL_R4_CASE(N) \
  case N: {            \
    constexpr int i = position(kR4Sizes, N); \
    return i;          \
  }
// The braces give each case its own i. A length listed twice would repeat a case label and fail to
// compile.
#define ZYL_R8_CASE(N) \
  case N: {            \
    constexpr int i = position(kR8Sizes, N); \
    return i;          \
  }

int r4_record(int32_t n) {
  switch (n) {
    ZYL_R4_POW2_SIZES(ZYL_R4_CASE)
    ZYL_R4_OTHER_SIZES(ZYL_R4_CASE)
    case 8192: {
      // Both lengths yield the same index, hence the same record pointer. 8192 has its own label
      // here, so it cannot also be in the size lists.
      constexpr int i = position(kR4Sizes, 4096);
      return i;
    }
    default:
      return -1;
  }
}

int r8_record(int32_t n) {
  switch (n) {
    ZYL_R8_POW2_SIZES(ZYL_R8_CASE)
    ZYL_R8_OTHER_SIZES(ZYL_R8_CASE)
    case 8192: {
      constexpr int i = position(kR8Sizes, 4096);
      return i;
    }
    default:
      return -1;
  }
}

// Turns the -1 of a failed lookup into nullptr before it can index the table. Otherwise the result
// points into the static table, so callers must not free it.
const zyl_fft_pair* record(const zyl_fft_pair* table, int index) { return index < 0 ? nullptr : &table[index]; }

}  // namespace

extern "C" {

const int32_t zyl_non_power_two_lengths[31] = {ZYL_R4_OTHER_SIZES(ZYL_SIZE_ENTRY)};
// Kept by hand: it must change together with the array bound above.
const int32_t zyl_num_of_non_power_two_lengths = 31;

const zyl_fft_pair* ZYL_r4_cplx_fwd_pair(int32_t n) { return record(zyl_r4_cplx_fwd_pairs, r4_record(n)); }
const zyl_fft_pair* ZYL_r4_cplx_inv_pair(int32_t n) { return record(zyl_r4_cplx_inv_pairs, r4_record(n)); }
const zyl_fft_pair* ZYL_r8_cplx_fwd_pair(int32_t n) { return record(zyl_r8_cplx_fwd_pairs, r8_record(n)); }
const zyl_fft_pair* ZYL_r8_cplx_inv_pair(int32_t n) { return record(zyl_r8_cplx_inv_pairs, r8_record(n)); }

// An unsupported length gives nullptr instead of a kernel, so callers test the result before
// calling it, as the real-input FFT does.
zyl_fft_kernel ZYL_r4_cplx_fwd_unscaled(int32_t n) {
  const zyl_fft_pair* p = ZYL_r4_cplx_fwd_pair(n);
  return p ? p->unscaled : nullptr;
}
zyl_fft_kernel ZYL_r4_cplx_inv_unscaled(int32_t n) {
  const zyl_fft_pair* p = ZYL_r4_cplx_inv_pair(n);
  return p ? p->unscaled : nullptr;
}
zyl_fft_kernel ZYL_r4_cplx_fwd_scaled(int32_t n) {
  const zyl_fft_pair* p = ZYL_r4_cplx_fwd_pair(n);
  return p ? p->scaled : nullptr;
}
zyl_fft_kernel ZYL_r4_cplx_inv_scaled(int32_t n) {
  const zyl_fft_pair* p = ZYL_r4_cplx_inv_pair(n);
  return p ? p->scaled : nullptr;
}

int32_t zyl_valid_pair_ptr(const zyl_fft_pair* p) { return p != nullptr ? 1 : 0; }

}  // extern "C"
