// Runs every kernel of the library on fixed inputs and prints one line per
// kernel: its name and a hash of the bits of its output. The kernels fix their
// evaluation forms, so every build, on every target, must print the same lines;
// tools/run-tests compares the AArch64 build and the sanitizer build with the
// native Release build this way.
//
//   kernel_digest              prints the digest
//   kernel_digest REFERENCE    compares with REFERENCE, the digest of another
//                              build; prints every difference and fails on any
//
// A new kind of kernel gets one digest_* function below, called from main.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "vek/zyl_blk.h"
#include "vek/zyl_dct.h"
#include "vek/zyl_dsp.h"
#include "vek/zyl_fft.h"
#include "vek/zyl_fft_object.h"
#include "vek/zyl_hybrid.h"
#include "vek/band_gains.h"
#include "vek/level_math.h"
#include "vek/dialogue_enhancer.h"
#include "vek/loudness_model.h"
#include "vek/vek_cpdp_records.h"
#include "vek/volume_and_ieq.h"
#include "vek/ltrt3d.h"
#include "vek/zyl_hilbert.h"
#include "vek/zyl_qmf.h"
#include "vek/speaker_virtualizer.h"
#include "vek/surround_compressor.h"
#include "vek/hp_height.h"
#include "vek/kestrin.h"
#include "vek/arle.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/virt_chain.h"
#include "vek/bass.h"
#include "spectrum.h"
#include "feature_framework.h"
#include "vek/milib.h"
#include "vec_math.h"
#include "boosted_classifier.h"

namespace {

using Digest = std::map<std::string, std::string>;  // kernel name -> hash, "absent" when not built

// Portable pseudo-random numbers (splitmix64): the same sequence on every target.
class Sequence {
 public:
  // The seed is the whole starting state, so equal seeds replay equal values. A seed of 0 works
  // too, because next() adds its constant before it mixes.
  explicit Sequence(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state only steps by a fixed odd constant, wrapping modulo 2^64 as unsigned arithmetic
    // defines. The mixing below works on the copy z and isn't fed back.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A multiple of 2^-23 in [-1, 1): exact in float, no rounding anywhere.
  float unit() { return static_cast<float>(static_cast<int32_t>(next() >> 40) - (1 << 23)) * 0x1p-23f; }

 private:
  // Each draw moves this on, so a value depends on how many draws came before it. A draw added in
  // the middle of a digest function changes the values after it, and with them the hash.
  uint64_t state_;
};

// Two fixed inputs per size: values in [-1, 1), and values spread over 2^-16 .. 2^16
// so that additions of very different magnitudes round.
std::vector<std::vector<float>> inputs(std::size_t count, uint64_t seed) {
  // One sequence fills both vectors, uniform first. The spread values therefore start after count
  // draws and change completely with count, while a longer uniform vector begins with the shorter
  // one.
  Sequence seq(seed);
  std::vector<float> uniform(count), spread(count);
  for (float& v : uniform) v = seq.unit();
  for (float& v : spread) {
    // The remainder 0..32 less 16 gives exponents -16..16. The exponent is drawn in a statement of
    // its own, before the mantissa, which fixes the order of the two draws; the scaling by a power
    // of two is exact.
    const int exponent = static_cast<int>(seq.next() % 33) - 16;
    v = std::ldexp(seq.unit(), exponent);
  }
  // Index 0 is the uniform vector and index 1 the spread one. Some callers run both, others pick
  // one by this index.
  return {uniform, spread};
}

// FNV-1a over the bytes of the float bits, least significant byte first.
class Hash {
 public:
  // Works on bits, not values: +0 and -0 hash differently, and so do NaNs with different signs.
  // Adding data in several calls gives the same hash as one call over the joined data, so the
  // order of the calls matters.
  void add(const float* v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], sizeof bits);
      // Taking the bytes by shifts rather than from memory keeps the hash independent of the
      // target's byte order.
      for (int b = 0; b < 4; ++b) {
        h_ = (h_ ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
      }
    }
  }
  std::string text() const {
    // Sixteen hex digits and the terminating zero. The zero padding fixes the width, and the text
    // has no spaces, which read_digest needs to split a line into two words.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
    return buf;
  }

 private:
  uint64_t h_ = 0xcbf29ce484222325u;
};

// Runs a complex kernel of n points on each input (it destroys a copy) and hashes
// its outputs; out starts from a fixed pattern so that a kernel leaving values
// unwritten is still reproducible.
std::string complex_kernel_hash(zyl_fft_kernel kernel, uint32_t n) {
  // One hash runs over both inputs, so a kernel gets one line. The seed is the size: scaled,
  // unscaled, forward and inverse kernels of one size all see the same data.
  Hash hash;
  for (const std::vector<float>& x : inputs(2 * std::size_t{n}, n)) {
    // The input is copied because the kernel may overwrite it. The fill of -0 has other bits than
    // a written +0, so a value left out doesn't pass for a computed zero.
    std::vector<float> in = x, out(x.size(), -0.0f);
    kernel(out.data(), in.data(), n);
    hash.add(out.data(), out.size());
  }
  return hash.text();
}

// Every complex kernel of both families, reached through the pair selectors
// for every size of the size lists.
void digest_complex_kernels(Digest& digest) {
  // A family is its key prefix, the two selectors that turn a size into a kernel pair, and the
  // sizes to ask for. A selector may return null for a size.
  struct Family {
    const char* name;
    const zyl_fft_pair* (*fwd)(int32_t);
    const zyl_fft_pair* (*inv)(int32_t);
    std::vector<uint32_t> sizes;
  };
// The size lists apply this macro to each of their sizes. Every entry brings its own comma, so two
// lists written side by side join into one initializer.
#define ZYL_SIZE_ENTRY(N) N,
  const Family families[] = {
      {"r4", ZYL_r4_cplx_fwd_pair, ZYL_r4_cplx_inv_pair,
       {ZYL_R4_POW2_SIZES(ZYL_SIZE_ENTRY) ZYL_R4_OTHER_SIZES(ZYL_SIZE_ENTRY)}},
      {"r8", ZYL_r8_cplx_fwd_pair, ZYL_r8_cplx_inv_pair,
       {ZYL_R8_POW2_SIZES(ZYL_SIZE_ENTRY) ZYL_R8_OTHER_SIZES(ZYL_SIZE_ENTRY)}},
  };
#undef ZYL_SIZE_ENTRY
  for (const Family& f : families) {
    for (uint32_t n : f.sizes) {
      const int32_t size = static_cast<int32_t>(n);
      for (const auto& [direction, pair] : {std::pair{"fft", f.fwd(size)}, std::pair{"inv_fft", f.inv(size)}}) {
        // The family r4 at size 64 gives ZYL_r4_fft_64 and ZYL_r4_inv_fft_64, each also with the
        // suffix _s for the scaled kernel.
        const std::string name = std::string("ZYL_") + f.name + "_" + direction + "_" + std::to_string(n);
        // A null pair is recorded as "absent" instead of being skipped: two builds that both lack
        // a size agree, and a build that has it shows a difference.
        digest[name] = pair ? complex_kernel_hash(pair->unscaled, n) : "absent";
        digest[name + "_s"] = pair ? complex_kernel_hash(pair->scaled, n) : "absent";
      }
    }
  }
}

// The DCT-II and DCT-III of every supported length without a pair (the radix-4
// kernel of N/2 runs), and the DCT-IV steps of every table index.
void digest_dcts(Digest& digest) {
  using Dct = void (*)(const zyl_fft_pair*, const float*, float*, float*, uint32_t);
  const std::pair<const char*, Dct> forms[] = {{"zyl_dctII_unscaled", zyl_dctII_unscaled},
                                               {"zyl_dctII_scaled", zyl_dctII_scaled},
                                               {"zyl_dctIII_scaled", zyl_dctIII_scaled}};
  struct Length {
    uint32_t n;
    const float* twiddles;
  };
// For N = 8 the row becomes {8, zyl_dct_twiddle_table16_L8}, so a length can't be paired with
// another length's table.
#define ZYL_DCT_ROW(N) {N, zyl_dct_twiddle_table16_L##N},
  const Length lengths[] = {ZYL_DCT_LENGTHS(ZYL_DCT_ROW)};
#undef ZYL_DCT_ROW
  for (const Length& l : lengths) {
    // A DCT of length N runs a complex kernel of N/2 points. Length 2 would need a kernel of one
    // point, so it is counted as built without asking the selector.
    const bool built = l.n == 2 || ZYL_r4_cplx_fwd_pair(static_cast<int32_t>(l.n / 2)) != nullptr;
    for (const auto& [name, dct] : forms) {
      const std::string key = std::string(name) + "_" + std::to_string(l.n);
      if (!built) {
        digest[key] = "absent";
        continue;
      }
      Hash hash;
      for (const std::vector<float>& x : inputs(l.n, 7000 + l.n)) {
        std::vector<float> in = x, out(x.size(), -0.0f);
        // The null pair makes the DCT use its default kernel, the one whose presence was tested
        // above.
        dct(nullptr, l.twiddles, out.data(), in.data(), l.n);
        hash.add(out.data(), out.size());
      }
      digest[key] = hash.text();
    }
  }

  struct Dct4 {
    uint32_t n;
    const float *sines, *cosines, *pre_sines, *pre_cosines;
  };
// Pastes the four table names of one size together. The order must follow the fields of Dct4:
// sines, cosines, then the sines and cosines of the premodulation.
#define ZYL_DCT4_ROW(N)                                                                                     \
  {N, zyl_dct_twiddle_table16_L##N, zyl_dct_twiddle_table16_L##N##_cos, zyl_dct_twiddle_table16_L##N##_1, \
   zyl_dct_twiddle_table16_L##N##_2},
  const Dct4 steps[] = {ZYL_DCT4_SIZES(ZYL_DCT4_ROW)};
#undef ZYL_DCT4_ROW
  for (const Dct4& t : steps) {
    const std::string n = std::to_string(t.n);
    Hash pre, shl0, shl1, shl2, shl5;
    // Each size n needs 2n floats, which the premodulation reads as reals and the postmodulations
    // read as n complex values.
    for (const std::vector<float>& x : inputs(2 * std::size_t{t.n}, 8000 + t.n)) {
      std::vector<float> out(x.size(), -0.0f);
      zyl_dct4_premodulation(reinterpret_cast<zyl_cplx*>(out.data()), x.data(), t.pre_sines, t.pre_cosines,
                             static_cast<int32_t>(t.n));
      pre.add(out.data(), out.size());
      // The postmodulations take the raw input, not the premodulation's result, and no FFT runs in
      // between. A change in one step therefore alters only that step's hash.
      const auto* z = reinterpret_cast<const zyl_cplx*>(x.data());
      // The output buffer isn't refilled between the steps. Each one is expected to write all 2n
      // values; one left out would keep the previous step's value.
      zyl_dct4_postmodulation_shl0(out.data(), z, t.sines, t.cosines, t.n);
      shl0.add(out.data(), out.size());
      zyl_dct4_postmodulation_shl1(out.data(), z, t.sines, t.cosines, t.n);
      shl1.add(out.data(), out.size());
      zyl_dct4_postmodulation_shl2(out.data(), z, t.sines, t.cosines, t.n);
      shl2.add(out.data(), out.size());
      // The general form takes its shift as an argument, here 5, while the three forms above have
      // theirs fixed.
      zyl_dct4_postmodulation_shl(out.data(), z, t.sines, t.cosines, 5, t.n);
      shl5.add(out.data(), out.size());
    }
    digest["zyl_dct4_premodulation_" + n] = pre.text();
    digest["zyl_dct4_postmodulation_shl0_" + n] = shl0.text();
    digest["zyl_dct4_postmodulation_shl1_" + n] = shl1.text();
    digest["zyl_dct4_postmodulation_shl2_" + n] = shl2.text();
    digest["zyl_dct4_postmodulation_shl_5_" + n] = shl5.text();
  }
}

// The generic FFT object's kernels through its eight kernel tables (a separate
// work area for the powers of two, none for the other lengths), and its real
// transforms for every power of two.
void digest_fft_object(Digest& digest) {
  // One row of the digest's key prefixes with its two kernel tables, which are indexed in
  // different ways: pow2 by the base-2 logarithm of the length, other by the position in the list
  // of lengths.
  struct Table {
    const char* name;
    const zyl_fft_work_kernel* pow2;
    const zyl_fft_work_kernel* other;
  };
  const Table tables[] = {{"zyl_fft_fwd_usc_", zyl_fft_cplx_fwd_usc, zyl_odd_fft_cplx_fwd_usc},
                          {"zyl_fft_inv_usc_", zyl_fft_cplx_inv_usc, zyl_odd_fft_cplx_inv_usc},
                          {"zyl_fft_fwd_scl_", zyl_fft_cplx_fwd_scl, zyl_odd_fft_cplx_fwd_scl},
                          {"zyl_fft_inv_scl_", zyl_fft_cplx_inv_scl, zyl_odd_fft_cplx_inv_scl}};
  // Gives the kernel a work area only when asked. The work area starts from the same fixed pattern
  // as the output, so a kernel that read it before writing it would still give a repeatable hash.
  const auto hash_kernel = [](zyl_fft_work_kernel kernel, uint32_t n, bool with_work) {
    Hash hash;
    for (const std::vector<float>& x : inputs(2 * std::size_t{n}, 9000 + n)) {
      std::vector<float> in = x, out(x.size(), -0.0f), work(x.size(), -0.0f);
      kernel(out.data(), in.data(), with_work ? work.data() : nullptr);
      hash.add(out.data(), out.size());
    }
    return hash.text();
  };
  for (const Table& t : tables) {
    // Entries 1 to 11 are the lengths 2 to 2048.
    for (uint32_t log2n = 1; log2n <= 11; ++log2n) {
      const uint32_t n = 1u << log2n;
      digest[t.name + std::to_string(n)] = hash_kernel(t.pow2[log2n], n, true);
    }
    // The index runs in step with zyl_non_power_two_lengths, which supplies the length for the key
    // and for the buffers. As these lengths aren't powers of two, their keys can't overwrite those
    // of the loop above.
    for (int32_t i = 0; i < zyl_num_of_non_power_two_lengths; ++i) {
      const auto n = static_cast<uint32_t>(zyl_non_power_two_lengths[i]);
      digest[t.name + std::to_string(n)] = hash_kernel(t.other[i], n, false);
    }
  }

  using Transform = void (*)(const zyl_fft_state*, float*, float*);
  // Forward and inverse are hashed apart, each on the raw input and not as a round trip, so an
  // error in one can't be hidden by the other.
  const std::pair<const char*, Transform> real[] = {{"ZYL_fft_CLfwd_unscaledL_", ZYL_fft_CLfwd_unscaledL},
                                                    {"ZYL_fft_CLfwd_scaledL_", ZYL_fft_CLfwd_scaledL},
                                                    {"ZYL_fft_Linv_unscaledCL_", ZYL_fft_Linv_unscaledCL},
                                                    {"ZYL_fft_Linv_scaledCL_", ZYL_fft_Linv_scaledCL}};
  for (uint32_t n = 2; n <= 2048; n *= 2) {
    // The state lives in this local array, so it is built anew for each length and needs no
    // freeing.
    alignas(8) unsigned char memory[47];
    const zyl_fft_state* state = ZYL_fft_init(memory, n, 0xF0);
    for (const auto& [name, transform] : real) {
      Hash hash;
      // Both buffers hold 2n floats whichever side of the transform is real. What a transform
      // leaves unwritten stays at -0 and is hashed with the rest.
      for (const std::vector<float>& x : inputs(2 * std::size_t{n}, 9500 + n)) {
        std::vector<float> in = x, out(x.size(), -0.0f);
        transform(state, out.data(), in.data());
        hash.add(out.data(), out.size());
      }
      digest[name + std::to_string(n)] = hash.text();
    }
  }
}

// The block families: every single-block and blk_ member, flexible and strict,
// on four calls over each fixed input (state carried from call to call),
// hashing every output and the final state.
struct BlockRun {
  // Four calls of nine inputs take blocks 0 to 35: in(3, 8) is block 9 * 3 + 8 = 35. The table
  // starts at block 37, and its 96 values fill the last three blocks. More calls or more inputs
  // per call need a larger count.
  static constexpr int kBlocks = 40;
  // The strict members work on aligned blocks, hence the 32-byte alignment. Each block of 32
  // floats is 128 bytes, so every block of x starts aligned as well.
  struct alignas(32) Memory {
    float x[kBlocks * 32];
    // Room for two blocks, because the shuffles and the upsampling filter write 64 values.
    float out[2 * 32];
  };
  // make_unique respects the alignment of Memory, since C++17 allocates over-aligned types through
  // the aligned operator new.
  std::unique_ptr<Memory> memory = std::make_unique<Memory>();
  Hash hash;
  // Input j of call c (nine per call, four calls), and a table of 96 values behind them.
  const float* in(int call, int j = 0) const { return memory->x + 32 * (9 * call + j); }
  const float* table() const { return memory->x + 32 * 37; }
  float* out() { return memory->out; }
  void keep(const float* v, std::size_t n) { hash.add(v, n); }
  void keep_out(std::size_t n = 32) { keep(out(), n); }
  // Hashes all eight bytes of a double, with the two floats only as carriers of its bits.
  // Converting the value to float would hide a difference in the low bits.
  void keep(const double& v) {
    float f[2];
    std::memcpy(f, &v, sizeof f);
    keep(f, 2);
  }
};

void digest_block_families(Digest& digest) {
  using Entry = std::pair<std::string, std::function<void(BlockRun&)>>;
  // The coefficient arrays are static so that the lambdas below can use them without a capture.
  // The short filters read the first taps of this one; only LfirUL uses all 40, and its state
  // holds one value fewer, 39.
  static const float kFir[40] = {0.5f,  -0.25f, 0.125f, 0.3f,  -0.7f,  0.05f, 0.2f,  -0.1f, 0.33f, 0.01f,
                                 -0.4f, 0.6f,   0.15f,  -0.05f, 0.8f,  0.07f, -0.3f, 0.22f, 0.11f, -0.9f,
                                 0.45f, -0.35f, 0.27f,  0.19f,  0.03f, -0.6f, 0.41f, 0.09f, -0.2f, 0.5f,
                                 0.13f, -0.17f, 0.29f,  0.37f,  -0.8f, 0.61f, 0.02f, -0.44f, 0.18f, 0.25f};
  static const float kIir1[3] = {0.3f, -0.2f, 0.85f}, kBiquad[5] = {0.2f, 0.3f, -0.1f, 0.86f, -0.81f};
  static const float kSsv1[5] = {0.3f, 0.5f, -0.4f, 0.86f, 0.27f}, kSsv2[5] = {0.25f, 0.5f, -0.4f, 0.5f, -0.2f};
  static const float kSsv3[5] = {0.25f, 0.5f, -0.4f, 0.8f, -1.0f}, kEnvelope[3] = {0.3f, 0.01f, 0.7f};
  // The pair serves as the clip limits -0.25 and 0.5 and as the integrator's coefficients. Nine
  // gains cover the largest mix, that of nine inputs.
  static const float kPair[2] = {-0.25f, 0.5f}, kGains[9] = {0.5f, -0.75f, 0.3f, 1.25f, -0.1f, 0.6f, 0.9f, -0.4f, 0.2f};
// Both variants of one blk_ member with the same parameters; the body calls f.
#define ZYL_BOTH(NAME, ...)                                                         \
  Entry{"zyl_blk_" #NAME "_flex", [](BlockRun& r) { auto f = zyl_blk_##NAME##_flex; __VA_ARGS__ }}, \
      Entry{"ZYL_blk_" #NAME "_strict", [](BlockRun& r) { auto f = ZYL_blk_##NAME##_strict; __VA_ARGS__ }}
// The same for members whose names lack blk_. Each makes a flexible and a strict entry from one
// body, so the two can't drift apart. The variadic parameter is needed because the bodies contain
// commas.
#define ZYL_BOTH_BL(NAME, ...)                                                    \
  Entry{"zyl_" #NAME "_flex", [](BlockRun& r) { auto f = zyl_##NAME##_flex; __VA_ARGS__ }}, \
      Entry{"ZYL_" #NAME "_strict", [](BlockRun& r) { auto f = ZYL_##NAME##_strict; __VA_ARGS__ }}
// The calls read different input blocks through c. A state declared before the loop is carried
// through all four calls, and one kept after it enters the hash as the final state.
#define ZYL_CALLS for (int c = 0; c < 4; ++c)
  // Each entry runs on data of its own, so the order here doesn't affect a hash. Members that work
  // in place first copy their input into the output: 128 bytes are one block, 256 are two.
  const std::vector<Entry> entries = {
      ZYL_BOTH_BL(BLmaxBLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)[0]); r.keep_out(); }),
      ZYL_BOTH_BL(BLmaxBLL_inplace, ZYL_CALLS { std::memcpy(r.out(), r.in(c), 128); f(r.out(), -0.125f); r.keep_out(); }),
      ZYL_BOTH_BL(BLmpyBLS_inplace, ZYL_CALLS { std::memcpy(r.out(), r.in(c), 128); f(r.out(), r.in(c, 1)[0]); r.keep_out(); }),
      ZYL_BOTH_BL(BLmpy_scaleBLSU, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)[0], 8u - 5u * static_cast<uint32_t>(c)); r.keep_out(); }),
      ZYL_BOTH_BL(BLmpy_scaleBLSU_inplace, ZYL_CALLS { std::memcpy(r.out(), r.in(c), 128); f(r.out(), r.in(c, 1)[0], 3); r.keep_out(); }),
      ZYL_BOTH_BL(BLmpy_scale_xBLSU, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)[0], 2); r.keep_out(); }),
      ZYL_BOTH_BL(BLsaddBLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)[0]); r.keep_out(); }),

      ZYL_BOTH(LabsL, ZYL_CALLS { f(r.out(), r.in(c)); r.keep_out(); }),
      ZYL_BOTH(Lconst, ZYL_CALLS { f(r.out(), r.in(c)[0]); r.keep_out(); }),
      ZYL_BOTH(LmaxLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LmaxLLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1), r.in(c, 2)); r.keep_out(); }),
      ZYL_BOTH(LminLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LminLLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1), r.in(c, 2)); r.keep_out(); }),
      ZYL_BOTH(LsaddLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LsubLL, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LLshuffleLL_inplace, ZYL_CALLS {
        std::memcpy(r.out(), r.in(c), 256); f(r.out(), r.out() + 32); r.keep_out(64); }),
      ZYL_BOTH(LLdeshuffleLL_inplace, ZYL_CALLS {
        std::memcpy(r.out(), r.in(c), 256); f(r.out(), r.out() + 32); r.keep_out(64); }),
      ZYL_BOTH(Lmpy_shlLLU, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1), 20u * static_cast<uint32_t>(c)); r.keep_out(); }),
      ZYL_BOTH(Lmpy_shlLSU, ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1), 3); r.keep_out(); }),
      ZYL_BOTH(LcmpLL, ZYL_CALLS { f(r.out(), r.in(c, 2), r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LclipL, ZYL_CALLS { f(r.out(), kPair, r.in(c)); r.keep_out(); }),
      ZYL_BOTH(Lattack_decay_iir1L, double y = 0; ZYL_CALLS { f(r.out(), r.in(c), kEnvelope, &y); r.keep_out(); } r.keep(y);),
      ZYL_BOTH(Lattack_decay_peak_iir1L, double y = 0; ZYL_CALLS { f(r.out(), r.in(c), kEnvelope, &y); r.keep_out(); } r.keep(y);),
      ZYL_BOTH(Lcrossfade_gainLS, zyl_blk_crossfade_state s; ZYL_blk_Lcrossfade_gainLS_setup(&s, nullptr, 96);
               ZYL_CALLS { f(r.out(), &s, r.in(c), r.table(), 0.75f, -1.25f); r.keep_out(); }),
      ZYL_BOTH(Lfir2L, float s[1] = {}; ZYL_CALLS { f(r.out(), r.in(c), kFir, s); r.keep_out(); } r.keep(s, 1);),
      ZYL_BOTH(Lfir3L, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kFir, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(LfirUL, float s[39] = {}; ZYL_CALLS { f(r.out(), r.in(c), 40, kFir, s); r.keep_out(); } r.keep(s, 39);),
      ZYL_BOTH(Liir1L, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kIir1, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir1_shlLU, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kIir1, s, 3); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir1_shl_addLL, float s[2] = {};
               ZYL_CALLS { f(r.out(), r.in(c), r.in(c, 1), kIir1, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir1xL, zyl_blk_iir1x_state s{}; ZYL_CALLS { f(r.out(), r.in(c), kIir1, &s); r.keep_out(); }
               r.keep(&s.x1, 1); r.keep(s.y1);),
      ZYL_BOTH(Liir2df1L, float s[4] = {}; ZYL_CALLS { f(r.out(), r.in(c), kBiquad, s); r.keep_out(); } r.keep(s, 4);),
      ZYL_BOTH(Liir2ssv1L, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv1, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv1_dsmpL, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv1, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv1_usmpL, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv1, s); r.keep_out(64); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv1efL, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv1, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv2L, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv2, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv2L_inplace, float s[2] = {};
               ZYL_CALLS { std::memcpy(r.out(), r.in(c), 128); f(r.out(), kSsv2, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv2_shlLU, float s[2] = {}; ZYL_CALLS { f(r.out(), r.in(c), kSsv2, s, 2); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(Liir2ssv3L_inplace, float s[2] = {};
               ZYL_CALLS { std::memcpy(r.out(), r.in(c), 128); f(r.out(), kSsv3, s); r.keep_out(); } r.keep(s, 2);),
      ZYL_BOTH(LintegrateL, float s[1] = {}; ZYL_CALLS { f(r.out(), r.in(c), kPair, s); r.keep_out(); } r.keep(s, 1);),
      // Positive inputs: for x < 0 the estimate runs off to infinity, and the NaN
      // that follows has another sign on each target.
      ZYL_BOTH(LnrrecipLU, float s[1]; ZYL_blk_LnrrecipLU_setup(s, 2); ZYL_CALLS {
        for (int i = 0; i < 32; ++i) r.out()[i] = std::fabs(r.in(c)[i]);
        f(r.out(), r.out(), 2, s);
        r.keep_out();
      } r.keep(s, 1);),
      ZYL_BOTH(LmixL, ZYL_CALLS { f(r.out(), kGains, r.in(c)); r.keep_out(); }),
      ZYL_BOTH(LmixLL, ZYL_CALLS { f(r.out(), kGains, r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(LmixLLL, ZYL_CALLS { f(r.out(), kGains, r.in(c), r.in(c, 1), r.in(c, 2)); r.keep_out(); }),
      ZYL_BOTH(LmixLLLL, ZYL_CALLS { f(r.out(), kGains, r.in(c), r.in(c, 1), r.in(c, 2), r.in(c, 3)); r.keep_out(); }),
      ZYL_BOTH(Lmix_shlUL, ZYL_CALLS { f(r.out(), kGains, 4, r.in(c)); r.keep_out(); }),
      ZYL_BOTH(Lmix_shlULL, ZYL_CALLS { f(r.out(), kGains, 4, r.in(c), r.in(c, 1)); r.keep_out(); }),
      ZYL_BOTH(Lmix_shlULLL, ZYL_CALLS { f(r.out(), kGains, 4, r.in(c), r.in(c, 1), r.in(c, 2)); r.keep_out(); }),
      ZYL_BOTH(Lmix_shlULLLL,
               ZYL_CALLS { f(r.out(), kGains, 4, r.in(c), r.in(c, 1), r.in(c, 2), r.in(c, 3)); r.keep_out(); }),
  };
#undef ZYL_CALLS
#undef ZYL_BOTH_BL
#undef ZYL_BOTH
  // The n-input members for n = 1..9, and the array form on aligned and unaligned blocks.
  using NInput = void (*)(BlockRun&, uint32_t);
  // Kept apart from the entries because each member takes the number of inputs as a parameter and
  // gets one key for each number, such as ZYL_blk_LmixnL_3.
  const std::pair<const char*, NInput> n_input[] = {
      {"ZYL_blk_LmixnL_", [](BlockRun& r, uint32_t n) {
         // All nine blocks are passed for every n, which lets one call serve the counts 0 to 9.
         ZYL_blk_LmixnL(r.out(), kGains, n, r.in(0), r.in(0, 1), r.in(0, 2), r.in(0, 3), r.in(0, 4), r.in(0, 5),
                        r.in(0, 6), r.in(0, 7), r.in(0, 8));
       }},
      {"ZYL_blk_LmixnL_strict_", [](BlockRun& r, uint32_t n) {
         ZYL_blk_LmixnL_strict(r.out(), kGains, n, r.in(0), r.in(0, 1), r.in(0, 2), r.in(0, 3), r.in(0, 4),
                               r.in(0, 5), r.in(0, 6), r.in(0, 7), r.in(0, 8));
       }},
      {"ZYL_blk_Lmix_shlUnL_", [](BlockRun& r, uint32_t n) {
         ZYL_blk_Lmix_shlUnL(r.out(), kGains, 3, n, r.in(0), r.in(0, 1), r.in(0, 2), r.in(0, 3), r.in(0, 4),
                             r.in(0, 5), r.in(0, 6), r.in(0, 7), r.in(0, 8));
       }},
      {"ZYL_blk_Lmix_shlUnL_strict_", [](BlockRun& r, uint32_t n) {
         ZYL_blk_Lmix_shlUnL_strict(r.out(), kGains, 3, n, r.in(0), r.in(0, 1), r.in(0, 2), r.in(0, 3), r.in(0, 4),
                                    r.in(0, 5), r.in(0, 6), r.in(0, 7), r.in(0, 8));
       }},
      {"ZYL_blk_Lmix_shlaL_", [](BlockRun& r, uint32_t n) { ZYL_blk_Lmix_shlaL(r.out(), kGains, n, r.in(0), 3); }},
      {"ZYL_blk_Lmix_shlaL_strict_",
       [](BlockRun& r, uint32_t n) { ZYL_blk_Lmix_shlaL_strict(r.out(), kGains, n, r.in(0), 3); }},
      {"ZYL_blk_Liir2ssv3aLU_inplace_", [](BlockRun& r, uint32_t n) {
         // n blocks at 36-sample steps: every other one 32-byte aligned
         float* blocks[9];
         float* states[9];
         float s[9][2] = {};
         // A step of 36 floats is 144 bytes, 16 more than a multiple of 32, so blocks with an odd
         // index are misaligned by 16 bytes. The ninth block ends at float 8 * 36 + 32 = 320, well
         // inside x.
         for (uint32_t i = 0; i < n; ++i) {
           blocks[i] = r.memory->x + 36 * i;
           states[i] = s[i];
         }
         ZYL_blk_Liir2ssv3aLU_inplace(blocks, kSsv3, states, n);
         // The filter overwrites the input blocks themselves, so these are hashed with the states.
         // That does no harm to later runs, because hash_inputs loads x again for each one.
         for (uint32_t i = 0; i < n; ++i) r.keep(blocks[i], 32), r.keep(s[i], 2);
       }},
  };

  // The delay line: stores and reads at several delays, through the mirror area.
  const auto delay_line = [](BlockRun& r, bool strict) {
    // The second term is the mirror area of one block behind the line's 160 samples; with it a
    // read of 32 samples near the end can go on without wrapping.
    alignas(32) float buffer[160 + 32];
    zyl_blk_delay_line line;
    (strict ? ZYL_blk_delay_setup_strict : zyl_blk_delay_setup_flex)(&line, buffer, 100);
    // Clears the line in pieces of at most 50: each call gets the position returned by the one
    // before, starting from null, until a null return says that nothing is left.
    for (float* end = nullptr;;) {
      end = (strict ? ZYL_blk_delay_clear_strict : zyl_blk_delay_clear_flex)(&line, end, 50);
      if (!end) break;
    }
    // Twelve calls store twelve different blocks, in(0, 0) to in(3, 2). The delays 37c modulo 129
    // run 0, 37, 74, 111, 19 and so on, which moves the read position through the line at uneven
    // steps.
    for (int c = 0; c < 12; ++c) {
      (strict ? ZYL_blk_delayL_strict : zyl_blk_delayL_flex)(&line, r.in(c % 4, c / 4));
      (strict ? ZYL_blk_LdelayU_strict : zyl_blk_LdelayU_flex)(&line, r.out(), static_cast<uint32_t>(37 * c % 129));
      r.keep_out();
      // This read returns a pointer into the line instead of copying, so the 32 samples are hashed
      // where they lie.
      r.keep(ZYL_blk_refLdelayU(&line, static_cast<uint32_t>(11 * c)), 32);
    }
  };

  const auto hash_inputs = [](uint64_t seed, const std::function<void(BlockRun&)>& run) {
    // One BlockRun serves both inputs, so its hash covers both. The samples are reloaded and the
    // output is zeroed before each run, and the filter states are local to the run, so only the
    // hash carries over.
    BlockRun r;
    for (const std::vector<float>& x : inputs(BlockRun::kBlocks * 32, seed)) {
      std::memcpy(r.memory->x, x.data(), sizeof r.memory->x);
      std::memset(r.memory->out, 0, sizeof r.memory->out);
      run(r);
    }
    return r.hash.text();
  };
  // All entries share one seed, so a flexible and a strict member see the same samples and their
  // two hashes can be compared by eye.
  for (const Entry& e : entries) digest[e.first] = hash_inputs(12000, e.second);
  for (const auto& [name, run] : n_input) {
    // Zero inputs are tested as well. The seed changes with n, so two counts that happen to share
    // code still get different keys and data.
    for (uint32_t n = 0; n <= 9; ++n)
      digest[name + std::to_string(n)] = hash_inputs(12100 + n, [&, run = run](BlockRun& r) { run(r, n), r.keep_out(); });
  }
  // The lambda hashes within the run, so no further call to keep_out is needed here, unlike for
  // the n-input members.
  digest["zyl_blk_delay_flex"] = hash_inputs(12200, [&](BlockRun& r) { delay_line(r, false); });
  digest["ZYL_blk_delay_strict"] = hash_inputs(12200, [&](BlockRun& r) { delay_line(r, true); });
}

// Every member of the real-vector and complex-vector families in both variants:
// the flexible ones on 77 elements from unaligned starts (tails and all), the
// strict ones on 80 aligned elements. Inputs hold seven vectors at the mixes'
// stride of 80 complex values; y also serves as a divisor. Each entry hashes
// both output buffers and the returned value.
struct VectorOperands {
  // Plain floats that members read either as n reals or, through the casts below, as n complex
  // values of two floats. n counts elements in both cases.
  const float *x, *y, *z;
  float *out, *out2;
  uint32_t n;
  zyl_cplx* cout() const { return reinterpret_cast<zyl_cplx*>(out); }
  zyl_cplx* cout2() const { return reinterpret_cast<zyl_cplx*>(out2); }
  const zyl_cplx* cx() const { return reinterpret_cast<const zyl_cplx*>(x); }
  const zyl_cplx* cy() const { return reinterpret_cast<const zyl_cplx*>(y); }
  int32_t count() const { return static_cast<int32_t>(n); }
};

// The returned value of a call as a double, 0 for a member that returns nothing.
template <class Call>
double returned(Call call) {
  // The branch is chosen at compile time, because a void call can't be converted to double.
  // Converting a float or a 32-bit integer to double loses nothing.
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return 0.0;
  } else {
    return static_cast<double>(call());
  }
}

void digest_vector_families(Digest& digest) {
  // 1120 floats: seven vectors of 80 complex values, as many as CLCLmix7CL14SU reads.
  constexpr std::size_t kFloats = 2 * 80 * 7;
  using Operands = VectorOperands;
  // The flag strict decides alignment and element count in the loop below; run calls the member
  // and returns its result as a double.
  struct Entry {
    const char* name;
    bool strict;
    double (*run)(const Operands&);
  };
  // CALL uses f, the member in one variant, and the operands o.
#define ZYL_DIGEST_PAIR(FLEX, STRICT, CALL)                                                             \
  {#FLEX, false, [](const Operands& o) { return returned([&, f = FLEX] { return CALL; }); }}, {         \
    #STRICT, true, [](const Operands& o) { return returned([&, f = STRICT] { return CALL; }); }         \
  }
// The names are pasted here and turned into strings one macro further down. The # operator there
// sees the finished name, so the digest's key is the real function name.
#define ZYL_VEC(NAME, CALL) ZYL_DIGEST_PAIR(zyl_vec_##NAME##_flex, ZYL_vec_##NAME##_strict, CALL)
#define ZYL_CL(NAME, CALL) ZYL_DIGEST_PAIR(zyl_##NAME##_flex, ZYL_##NAME##_strict, CALL)
  // Members that work in place or accumulate need a filled output, so a copy runs first through
  // the comma operator: 4 * n bytes for reals, 8 * n for complex values. The value of the
  // expression is still that of f.
  static const Entry entries[] = {
      ZYL_VEC(IeqLLU, f(o.x, o.y, o.n, 1.5f)),
      ZYL_VEC(LdotLLU, f(o.x, o.y, o.n)),
      ZYL_VEC(LmaskLSU, f(o.out, o.x, o.y, o.n)),
      ZYL_VEC(Lmask_rev_coefLSU, f(o.out, o.x, o.y, o.count())),
      ZYL_VEC(Lmean_sqrLU, f(o.x, o.n)),
      ZYL_VEC(LshlLIU, f(o.out, o.x, -3, o.n)),
      ZYL_VEC(Lsum_sqrLUU, f(o.x, 2, o.n)),
      ZYL_VEC(NdotLLU, f(o.x, o.y, o.n)),
      ZYL_VEC(Sabs_maxSU, f(o.x, o.n)),
      ZYL_VEC(SshlSIU_inplace, (std::memcpy(o.out, o.x, 4 * o.n), f(o.out, 5, o.n))),
      ZYL_VEC(UnormSU, f(o.y, o.n)),
      ZYL_CL(CLaddCLCLU, f(o.cout(), o.cx(), o.cy(), o.count())),
      ZYL_CL(CLsubCLCLU, f(o.cout(), o.cx(), o.cy(), o.count())),
      ZYL_CL(CLmpyCLVSU, f(o.cout(), o.cx(), o.y, o.n)),
      ZYL_CL(CLmpyCLCSU, f(o.cout(), o.cx(), o.cy(), o.n)),
      ZYL_CL(CLmacCLLU, (std::memcpy(o.out, o.z, 8 * o.n), f(o.cout(), o.cx(), 0.7f, o.n))),
      ZYL_CL(CLmacCLCLU, (std::memcpy(o.out, o.z, 8 * o.n), f(o.cout(), o.cx(), o.cy(), o.n))),
      ZYL_CL(CLmixCLCLSSU, f(o.cout(), o.cx(), o.cy(), 0.3f, -1.1f, o.n)),
      ZYL_CL(CLdivCLCLU, f(o.cout(), o.cx(), o.cy(), o.n)),
      ZYL_CL(CLrecipCLUU, f(o.cout(), o.cy(), 2, o.n)),
      ZYL_CL(CLmpy_recipCLLIU, f(o.cout(), o.cy(), 0.9f, 3, o.n)),
      ZYL_CL(CLmpy_shlCLSIU, f(o.cout(), o.cx(), 0.37f, -2, o.n)),
      ZYL_CL(CLmpy_shlCLSIU_inplace, (std::memcpy(o.out, o.x, 8 * o.n), f(o.cout(), 1.3f, 4, o.n))),
      ZYL_CL(CLshlCLUU, f(o.cout(), o.cx(), 3, o.n)),
      ZYL_CL(CLshrCLUU, f(o.cout(), o.cx(), 5, o.n)),
      ZYL_CL(VLsquaredmagCLIU, f(o.out, o.cx(), -2, o.n)),
      ZYL_CL(cvec_Lmpy_conjLLIU, f(o.out, o.x, o.y, 1, o.n)),
      ZYL_CL(CLmix4CL4SU, f(o.cout(), o.cx(), o.z, o.n)),
      ZYL_CL(CLCLmix4CL8SU, f(o.cout(), o.cout2(), o.cx(), o.z, o.n)),
      ZYL_CL(CLCLmix6CL12SU, f(o.cout(), o.cout2(), o.cx(), o.z, o.n)),
      ZYL_CL(CLCLmix7CL14SU, f(o.cout(), o.cout2(), o.cx(), o.z, o.n)),
  };
#undef ZYL_CL
#undef ZYL_VEC
#undef ZYL_DIGEST_PAIR
  // 32-byte aligned storage; the flexible runs start one float past it.
  const auto aligned = [](std::vector<float>& v) {
    // Returns the first 32-byte aligned float in the storage. That skips at most 7 floats, and the
    // flexible runs add one more; the 9 spare floats of each vector cover both.
    const auto misalignment = reinterpret_cast<uintptr_t>(v.data()) & 31u;
    return v.data() + (misalignment == 0 ? 0 : (32 - misalignment) / 4);
  };
  for (const Entry& e : entries) {
    Hash hash;
    // Three seeds with two forms each make six runs per member, all in one hash. The seeds step by
    // three so that x, y and z differ from each other and from run to run.
    for (uint64_t seed = 0; seed < 3; ++seed) {
      const auto x = inputs(kFloats, 20000 + 3 * seed), y = inputs(kFloats, 20001 + 3 * seed),
                 z = inputs(kFloats, 20002 + 3 * seed);
      for (std::size_t form = 0; form < 2; ++form) {
        std::vector<float> xs(kFloats + 9), ys(kFloats + 9), zs(kFloats + 9), out(kFloats + 9, -0.0f),
            out2(kFloats + 9, -0.0f);
        const std::size_t shift = e.strict ? 0 : 1;
        // A count of 77 leaves a remainder for widths of 4 or 8, so the tail code of the flexible
        // members runs. The strict ones get 80, a multiple of both.
        const Operands o{aligned(xs) + shift, aligned(ys) + shift, aligned(zs) + shift,
                         aligned(out) + shift, aligned(out2) + shift, e.strict ? 80u : 77u};
        // Copies all seven vectors, not only the first n elements, because the mixes read further
        // vectors behind the first.
        std::memcpy(aligned(xs) + shift, x[form].data(), 4 * kFloats);
        std::memcpy(aligned(ys) + shift, y[form].data(), 4 * kFloats);
        std::memcpy(aligned(zs) + shift, z[form].data(), 4 * kFloats);
        const double result = e.run(o);
        // The result is hashed as the eight bytes of the double, carried in two floats.
        float parts[2];
        std::memcpy(parts, &result, sizeof result);
        hash.add(parts, 2);
        // Hashes 2n floats even for members that write n reals. The rest should still hold -0, so
        // a write past the n-th value changes the hash.
        hash.add(o.out, 2 * o.n);
        hash.add(o.out2, 2 * o.n);
      }
    }
    digest[e.name] = hash.text();
  }
}

// The QMF banks of every designed prototype: real and complex analysis and
// synthesis over a few slots, in every twiddle mode.
void digest_qmf_banks(Digest& digest) {
  // M is the number of samples and of bands per slot, as the buffers below show. P goes to the
  // open calls, with the design's own analysis and synthesis coefficients.
  struct Design {
    const char* name;
    uint32_t M, P;
    const float* ana;
    const float* syn;
  };
#define QMF_DESIGN_ENTRY(NAME, M, P) {#NAME, M, P, NAME##_vec_ana, NAME##_vec_syn},
  const Design designs[] = {ZYL_QMF_PROTOTYPES(QMF_DESIGN_ENTRY)};
#undef QMF_DESIGN_ENTRY
  const uint32_t slots = 12;
  for (const Design& d : designs) {
    for (uint32_t mode : {0u, 8u, 1u}) {
      uint32_t ast, asc, ahd, sst, ssc, shd;
      // The query returns three sizes, and it has to know whether P is 5, since the sizes depend
      // on it. Both banks of a design must be asked with the same flag.
      ZYL_qmf_analysisL_query_mem(d.M, d.P == 5 ? 1 : 0, &ast, &asc, &ahd);
      ZYL_qmf_synthesisL_query_mem(d.M, d.P == 5 ? 1 : 0, &sst, &ssc, &shd);
      // One allocation per bank holds its three areas back to back; the offsets passed to the open
      // calls split it. The real and the complex path have separate banks, because each bank
      // carries history from slot to slot.
      std::vector<unsigned char> ana(ast + asc + ahd), cana(ana.size()), syn(sst + ssc + shd), csyn(syn.size());
      auto* a = zyl_qmf_analysisL_open(d.M, 1, mode, d.P, d.ana, ana.data(), ana.data() + ast, ana.data() + ast + asc);
      auto* ca = zyl_qmf_analysisL_open(d.M, 1, mode, d.P, d.ana, cana.data(), cana.data() + ast,
                                        cana.data() + ast + asc);
      auto* s = zyl_qmf_synthesisL_open(d.M, 1, mode, d.P, d.syn, syn.data(), syn.data() + sst, syn.data() + sst + ssc);
      auto* cs = zyl_qmf_synthesisL_open(d.M, 1, mode, d.P, d.syn, csyn.data(), csyn.data() + sst,
                                         csyn.data() + sst + ssc);
      Hash real, cplx;
      // Takes the spread input only, whose widely differing magnitudes make the sums round.
      const std::vector<float> x = inputs(std::size_t{slots} * d.M, 9700 + d.M + d.P)[1];
      std::vector<float> X(d.M), y(d.M);
      std::vector<zyl_cplx> C(d.M);
      // The complex calls take a table of pointers, one for each channel; the banks are opened for
      // one channel.
      zyl_cplx* slot[1] = {C.data()};
      // Each slot goes through analysis and straight on to synthesis, and both results are hashed.
      // A difference in the analysis therefore shows even if the synthesis were to hide it.
      for (uint32_t t = 0; t < slots; ++t) {
        ZYL_Lqmf_analysisL(a, X.data(), x.data() + std::size_t{t} * d.M);
        ZYL_Lqmf_synthesisL(s, y.data(), X.data());
        real.add(X.data(), X.size());
        real.add(y.data(), y.size());
        ZYL_CLqmf_analysisL(ca, slot, x.data() + std::size_t{t} * d.M);
        cplx.add(reinterpret_cast<const float*>(C.data()), 2 * C.size());
        ZYL_Lqmf_synthesisCL(cs, y.data(), slot);
        cplx.add(y.data(), y.size());
      }
      const std::string suffix = std::string("_") + d.name + "_mode" + std::to_string(mode);
      digest["ZYL_Lqmf_analysisL_synthesisL" + suffix] = real.text();
      digest["ZYL_CLqmf_analysisL_synthesisCL" + suffix] = cplx.text();
    }
  }
}

// The phase shifter at every block length.
void digest_hilbert(Digest& digest) {
  for (uint32_t n : {512u, 1024u, 2048u}) {
    uint32_t state, scratch, history;
    // The three sizes come back in bytes. The record is allocated as 64-bit words for alignment,
    // with one extra word that makes up for the rounding down of the division; the other two are
    // float arrays.
    getRequiredBufferSize_Phase90Hilbert(n, &state, &scratch, &history);
    std::vector<uint64_t> record(state / 8 + 1);
    std::vector<float> work(scratch / 4), past(history / 4);
    Phase90Hilbert* h = nullptr;
    init_Phase90Hilbert(&h, static_cast<int32_t>(n), record.data(), work.data(), past.data());
    Hash hash;
    std::vector<float> x = inputs(4 * std::size_t{n}, 9800 + n)[1];
    // Works in place on four consecutive blocks, so the history left by one block feeds the next.
    // The hash is taken once, over all four.
    for (std::size_t at = 0; at < x.size(); at += n) process_Phase90Hilbert(h, x.data() + at);
    hash.add(x.data(), x.size());
    digest["process_Phase90Hilbert_" + std::to_string(n)] = hash.text();
  }
}

// The largest-magnitude searches of both variants on every count up to 64:
// finite values, and the same with quiet NaNs of both signs and zeros of both
// signs mixed in, whose results the NaN and zero rules decide.
void digest_largest_magnitude(Digest& digest) {
  constexpr uint32_t kMost = 64;
  // Built from bits, so the sign and the payload of both NaNs are fixed on every target.
  const float nan = std::bit_cast<float>(0x7fc00000u), negative_nan = std::bit_cast<float>(0xffc00000u);
  alignas(32) float x[kMost];
  for (const char* variant : {"zyl_vec_Labs_maxLU_flex", "ZYL_vec_Labs_maxLU_strict"}) {
    // The first letter of the name tells the variants apart: ZYL_ for strict, zyl_ for flexible.
    const bool strict = variant[0] == 'Z';
    Hash hash;
    for (const std::vector<float>& values : inputs(kMost, 71)) {
      for (int mix = 0; mix < 3; ++mix) {
        // The strict search takes counts in steps of four, the flexible one each count from 1,
        // which covers all its tail lengths.
        for (uint32_t n = strict ? 4 : 1; n <= kMost; n += strict ? 4 : 1) {
          for (uint32_t i = 0; i < n; ++i) {
            x[i] = values[i];
            // Puts NaNs at 3, 10, 17, 24 and so on, positive at odd places and negative at even
            // ones. Counts up to 3 contain none.
            if (mix == 1 && i % 7 == 3) x[i] = i % 2 ? nan : negative_nan;
            // Every third value is -0, the others are +0, and from a count of 10 on there are NaNs
            // at places such as 1, 11 and 16. The counts up to 9 hold zeros alone, so there the
            // sign of the result is what is tested.
            if (mix == 2) x[i] = i % 3 == 0 ? -0.0f : (i % 5 == 1 && n > 9 ? nan : 0.0f);
          }
          const float m = strict ? ZYL_vec_Labs_maxLU_strict(x, n) : zyl_vec_Labs_maxLU_flex(x, n);
          hash.add(&m, 1);
        }
      }
    }
    digest[variant] = hash.text();
  }
}

// The hybrid analysis bank in each of its modes over 40 slots of the fixed
// inputs (its history reaches back 12 slots).
void digest_hybrid_analysis(Digest& digest) {
  for (uint32_t cfg : {0u, 1u, 5u}) {
    uint32_t state_bytes = 0, second_bytes = 0, handle_bytes = 0;
    ZYL_hybrid_analysisCL_query_mem(cfg, &state_bytes, &second_bytes, &handle_bytes);
    // The second area may have size 0 in some modes; the extra byte makes data() point to real
    // storage even then.
    std::vector<unsigned char> state(state_bytes), second(second_bytes + 1), handle(handle_bytes);
    zyl_hybrid_analysis_handle* h = ZYL_hybrid_analysisCL_open(cfg, state.data(), second.data(), handle.data());
    Hash hash;
    // Six floats per slot are three complex band values.
    for (const std::vector<float>& x : inputs(40 * 6, 90 + cfg)) {
      // Clears the history, so that the second input doesn't start with the tail of the first.
      ZYL_hybrid_analysisCL_init(h);
      for (uint32_t slot = 0; slot < 40; ++slot) {
        // Zeroed for each slot because a mode may fill fewer than 16 outputs; the hash covers all
        // 32 floats in each mode.
        zyl_cplx out[16] = {};
        ZYL_CLhybrid_analysisCL(h, out, reinterpret_cast<const zyl_cplx*>(x.data() + 6 * slot));
        hash.add(reinterpret_cast<const float*>(out), 32);
      }
    }
    digest["ZYL_CLhybrid_analysisCL_" + std::to_string(cfg)] = hash.text();
  }
}

bool read_digest(const char* path, Digest& digest) {
  // Expects the lines that main prints: name, blank, hash. Reading word by word works because
  // neither part contains a space; if a name comes twice, the later hash wins.
  std::ifstream file(path);
  std::string name, hash;
  while (file >> name >> hash) digest[name] = hash;
  // The loop ends when a read fails. Only an end at the end of the file counts as success: a file
  // that couldn't be opened fails without reaching it, and an empty one leaves the digest empty.
  return file.eof() && !digest.empty();
}

int compare(const Digest& reference, const Digest& ours) {
  int differences = 0;
  // The first pass finds names missing from this build and names whose hashes differ. The second
  // looks only for names the reference lacks, so no name is counted twice.
  for (const auto& [name, hash] : reference) {
    const auto it = ours.find(name);
    if (it == ours.end()) {
      std::printf("%s: %s in the reference build, not in this build\n", name.c_str(), hash.c_str());
      ++differences;
    } else if (it->second != hash) {
      std::printf("%s: %s in the reference build, %s in this build\n", name.c_str(), hash.c_str(),
                  it->second.c_str());
      ++differences;
    }
  }
  for (const auto& [name, hash] : ours) {
    if (reference.count(name) == 0) {
      std::printf("%s: %s in this build, not in the reference build\n", name.c_str(), hash.c_str());
      ++differences;
    }
  }
  // The first number is the size of this build's digest. Names found only in the reference aren't
  // in it, though they do count as differences.
  std::printf("%zu kernels compared, %d differ\n", ours.size(), differences);
  return differences == 0 ? 0 : 1;
}

// The content modules' fast maths on values spread over their domains, the
// loudness model's transforms and the band gains on a buffer of 77 bands.
void digest_content(Digest& digest) {
  const std::vector<std::vector<float>> x = inputs(4096, 29);
  const std::vector<float>& u = x[0];
  // Calls f with each value and its neighbour, the last one paired with the first, so functions of
  // one and of two arguments share the same data and each gives 4096 results.
  const auto scalar = [&](const char* name, auto f) {
    std::vector<float> out(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) out[i] = f(u[i], u[(i + 1) % u.size()]);
    Hash hash;
    hash.add(out.data(), out.size());
    digest[name] = hash.text();
  };
  {
    std::vector<float> in(u.size()), out(u.size());
    // Stretches the values to -120..120; the scalar function further down gets the same range.
    for (std::size_t i = 0; i < u.size(); ++i) in[i] = 120.0f * u[i];
    Hash hash;
    // 4093 elements are 1023 groups of four and one over, so the remainder code runs too. The
    // four-wide form below gets the full 4096. Both write to the same output, hashed after each
    // call.
    VEK_CPDP_PVT_hdr_vec_P2powPLPU(out.data(), in.data(), static_cast<uint32_t>(in.size() - 3), 1.0f);
    hash.add(out.data(), out.size() - 3);
    hdr_vec4_P2powPLPU(out.data(), in.data(), static_cast<uint32_t>(in.size()));
    hash.add(out.data(), out.size());
    digest["content_hdr_vec_P2powPLPU"] = hash.text();
  }
  scalar("content_hdr_P2powP", [](float a, float) { return VEK_CPDP_PVT_hdr_P2powP(120.0f * a); });
  // Positive values over 2^-40 .. 2^40.
  const auto positive = [](float a, float b) { return std::ldexp(std::fabs(a) + 1e-6f, static_cast<int>(40.0f * b)); };
  // The small term added to |a| keeps the argument above zero, where a logarithm is defined.
  scalar("content_hdr_Plog2P", [&](float a, float b) { return VEK_CPDP_PVT_hdr_Plog2P(positive(a, b)); });
  scalar("content_hdr_Plog2P_poly3", [&](float a, float b) { return VEK_CPDP_PVT_hdr_Plog2P_poly3(positive(a, b)); });
  scalar("content_hdr_Latan2PP", [](float a, float b) { return VEK_CPDP_PVT_hdr_Latan2PP(a, b); });
  // The second level lies within 0.1 of the first. For levels far apart the sum is close to the
  // larger one and would test little.
  scalar("content_power_log_add", [](float a, float b) { return VEK_CPDP_PVT_power_log_add(a, 0.1f * b + a); });
  scalar("content_ldn_norm_log_sone_add",
         [](float a, float b) { return VEK_CPDP_PVT_ldn_norm_log_sone_add(a, 0.2f * b + a); });
  // The divisor is kept at 0.01 or more, away from zero.
  scalar("content_newton_raphson_div",
         [](float a, float b) { return VEK_CPDP_PVT_newton_raphson_div(a, std::fabs(b) + 0.01f); });
  {
    Hash hash;
    // Twenty groups of 20 bands from the start of the input. The second transform takes the first
    // one's output, and the wide-band value is computed from both the excitation and the loudness.
    for (std::size_t r = 0; r + 20 <= 400; r += 20) {
      float e[20], sl[20], back[20];
      for (uint32_t b = 0; b < 20; ++b) e[b] = 1.2f * u[r + b];
      VEK_CPDP_PVT_ldn_specific_loudness_transform(20, e, sl);
      VEK_CPDP_PVT_ldn_excitation_transform(20, sl, back);
      const float wb = VEK_CPDP_PVT_ldn_wb_loudness_transform(20, e, sl);
      hash.add(sl, 20);
      hash.add(back, 20);
      hash.add(&wb, 1);
    }
    digest["content_loudness_transforms"] = hash.text();
  }
  {
    // Ends at 70, while the buffer below declares 77 values per slot. As the whole storage is
    // hashed, the result also shows what happens to the values from 70 on.
    static const uint32_t kEnds[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 70};
    std::vector<float> bands(2 * 4 * 2 * 80);
    for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = 2.0f * u[i % u.size()];
    zyl_cplx* slots[2][4];
    // A slot takes 160 floats, that is 80 complex values. Channel 1, slot 2 starts at float (4 * 1
    // + 2) * 160 = 960.
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t s = 0; s < 4; ++s) slots[c][s] = reinterpret_cast<zyl_cplx*>(bands.data() + (4 * c + s) * 160);
    zyl_cplx** table[2] = {slots[0], slots[1]};
    // The first three numbers are what is in use, the last three what is allocated: 77 values in
    // slots with room for 80.
    clvec_buffer buffer{2, 4, 77, table, 2, 4, 80};
    float rows[2][20], gains[2][20];
    float* row_pointers[2] = {rows[0], rows[1]};
    float* gain_pointers[2] = {gains[0], gains[1]};
    for (uint32_t b = 0; b < 20; ++b) {
      rows[0][b] = 0.3f * u[b];
      rows[1][b] = 0.3f * u[20 + b];
      gains[0][b] = 0.1f * u[40 + b];
      gains[1][b] = 0.1f * u[60 + b];
    }
    vek_cpdp_partition_levels levels{2, 20, row_pointers, 2, 20}, gain_record{2, 20, gain_pointers, 2, 20};
    // Crosses the two channels, so code that ignored the map would give a different hash.
    const uint32_t map[2] = {1, 0};
    VEK_CPDP_PVT_legq_process(&levels, &gain_record, map, kEnds, &buffer, -0.05f, 0.1f);
    Hash hash;
    // Taken over all the storage, including the three unused values at the end of each slot, so a
    // write beyond the 77 would show.
    hash.add(bands.data(), bands.size());
    hash.add(gains[0], 20);
    hash.add(gains[1], 20);
    digest["content_legq_process"] = hash.text();
  }
  // The dialogue enhancer, both forms, three channels, over 300 blocks.
  for (const uint32_t rate : {48000u, 32000u})
    for (const bool current : {false, true}) {
      std::vector<uint8_t> memory(VEK_CPDP_PVT_de_query_memory());
      vek_cpdp_de_state* de = VEK_CPDP_PVT_de_init(rate, memory.data());
      // At 32 kHz one partition fewer is in use, but the rows keep their 20 places, and all 20 are
      // filled and hashed.
      const uint32_t partitions = rate == 32000 ? 19 : 20;
      float rows[2][3][20];
      float* pointers[2][3];
      for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 3; ++c) pointers[r][c] = rows[r][c];
      vek_cpdp_partition_levels levels{3, partitions, pointers[0], 3, 20}, gains{3, partitions, pointers[1], 3, 20};
      // Passed by pointer: with null for both, the call below takes the form labelled legacy in
      // the key, with values the one labelled current.
      const float speech = 0.8f, second = 0.3f;
      float dialogue[20];
      int32_t report[20] = {};
      Hash hash;
      // The input window moves on by 60 values per block and wraps at 4096. The levels lie between
      // -0.6 and -0.1, and the gains restart from 0 each time, so only the state in de carries
      // over.
      for (std::size_t n = 0; n < 300; ++n) {
        for (uint32_t c = 0; c < 3; ++c)
          for (uint32_t b = 0; b < 20; ++b) {
            rows[0][c][b] = -0.35f + 0.25f * u[(60 * n + 20 * c + b) % u.size()];
            rows[1][c][b] = 0.0f;
          }
        VEK_CPDP_PVT_de_process(de, 12, current ? &speech : nullptr, current ? &second : nullptr, &levels, &gains,
                                dialogue, report, 0.75f, 0.01f);
        // The three rows lie next to each other in memory, so 60 floats from the first cover all
        // three channels.
        hash.add(rows[0][0], 60);
        hash.add(rows[1][0], 60);
        hash.add(dialogue, 20);
      }
      digest[std::string("content_de_process_") + std::to_string(rate) + (current ? "_current" : "_legacy")] =
          hash.text();
    }
  // The leveler and equalizer entry, three channels, leveler, compressor,
  // equalizer, modeler and noise handling on, over 300 blocks.
  {
    std::vector<uint8_t> memory(VEK_VOLUME_AND_IEQ_STATE_BYTES), scratch(VEK_VOLUME_AND_IEQ_SCRATCH_BYTES);
    std::vector<uint8_t> preset_memory(VEK_IEQ_PRESET_BYTES);
    const volume_and_ieq_tuning* tuning = &VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K;
    vek_cpdp_volume_and_ieq_state* s = VEK_CPDP_PVT_volume_and_ieq_init(tuning, 0, 20, memory.data());
    float targets[20];
    for (uint32_t b = 0; b < 20; ++b) targets[b] = 0.02f * u[100 + b];
    const ieq_preset* preset = VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(targets, 20, preset_memory.data());
    // Cleared first, so whatever isn't switched on below stays zero. Each setting is an array, and
    // the entry at VEK_EFF is the one set here.
    vek_cpdp_leveler_settings settings{};
    settings.qz.volume_modeler_enable[VEK_EFF] = 1;
    settings.qz.leveler_enable[VEK_EFF] = 1;
    settings.qz.leveler_amount[VEK_EFF] = 10;
    settings.qz.leveler_compressor_enable[VEK_EFF] = 1;
    settings.qz.ieq_enable[VEK_EFF] = 1;
    settings.qz.ieq_amount[VEK_EFF] = 0.625f;
    vek_cpdp_sysgains_params gains{};
    gains.leveler_in_target[VEK_EFF] = -0.1923077f;
    gains.leveler_out_target[VEK_EFF] = -0.1923077f;
    const float weights[7] = {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f};
    const uint32_t switches[16] = {0, 1, 0, 1};
    float rows[6][20];
    float* pointers[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
    // The two records share one pointer array: the first covers rows 0 to 2, the levels, and the
    // second rows 3 to 5, the gains.
    vek_cpdp_partition_levels records[2] = {{3, 20, pointers, 3, 20}, {3, 20, pointers + 3, 3, 20}};
    int32_t report[20] = {};
    Hash hash;
    for (std::size_t n = 0; n < 300; ++n) {
      // Levels that wander slowly with a step every 50 blocks.
      const float step = (n / 50) % 2 == 0 ? 0.0f : -0.15f;
      // step is 0 for blocks 0 to 49, -0.15 for 50 to 99 and so on, so the leveler has to follow
      // sudden drops and rises on top of the small variation.
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t b = 0; b < 20; ++b) {
          rows[c][b] = -0.3f + step + 0.05f * u[(60 * n + 20 * c + b) % u.size()];
          rows[3 + c][b] = 0.0f;
        }
      // Cleared for every block; what carries over from block to block is the state s.
      float wide = 0.0f, offset = 0.0f, attenuation = 0.0f, noise = 0.0f;
      vek_cpdp_volume_and_ieq_process(&gains, &settings, s, tuning, preset, weights, switches, &wide, records, report,
                                      &offset, &attenuation, scratch.data(), 1, &noise, -2769.97437f, 0.00196923083f,
                                      0.0f, -1.0f);
      hash.add(rows[3], 60);
      hash.add(&wide, 1);
      hash.add(&noise, 1);
      // The report holds integers. Reading them through a float pointer is fine for hashing, as
      // add only copies the bits.
      hash.add(reinterpret_cast<const float*>(report), 20);
    }
    digest["content_volume_and_ieq_process"] = hash.text();
  }
}

// The classifier's numeric kit: scalars over their domains, statistics and
// sorts of fixed vectors.
void digest_classifier_vec_math(Digest& digest) {
  const std::vector<float> u = inputs(1024, 45)[0];
  // Unlike the helper of the same name in digest_content, this one also passes the index and lets
  // f push several results, so one key can cover several functions.
  const auto scalar = [&](const char* name, auto f) {
    std::vector<float> out;
    for (std::size_t i = 0; i < u.size(); ++i) f(u[i], u[(i + 1) % u.size()], static_cast<uint32_t>(i), out);
    Hash hash;
    hash.add(out.data(), out.size());
    digest[name] = hash.text();
  };
  scalar("classifier_mi_vec_logarithms", [](float a, float, uint32_t i, std::vector<float>& out) {
    // The value lies between 0.5 and 1, scaled down by 2^(i % 61); the same shift count goes to
    // the logarithms as their first argument. The shifts run from 0 to 60.
    const float m = std::ldexp(0.5f + 0.5f * std::fabs(a), -static_cast<int>(i % 61));
    out.push_back(VEK_CPDP_PVT_mi_vec_log2(i % 61, m));
    out.push_back(VEK_CPDP_PVT_mi_vec_log(i % 61, m));
    out.push_back(VEK_CPDP_PVT_mi_vec_log10(i % 61, m));
  });
  scalar("classifier_mi_vec_exp", [](float a, float, uint32_t, std::vector<float>& out) {
    // The result comes as a mantissa with a separate exponent, and both are hashed; the mantissa
    // alone would miss a wrong exponent.
    const mi_vec_exp_result r = VEK_CPDP_PVT_mi_vec_exp(5, a);
    out.push_back(r.mantissa);
    out.push_back(static_cast<float>(r.exponent));
  });
  scalar("classifier_mi_vec_atan", [](float a, float b, uint32_t, std::vector<float>& out) {
    out.push_back(VEK_CPDP_PVT_mi_vec_atan(a, b));
  });
  scalar("classifier_mi_vec_root", [](float a, float, uint32_t i, std::vector<float>& out) {
    // Orders 1 to 4 in turn, on values between -8 and 8, negative ones included.
    out.push_back(VEK_CPDP_PVT_mi_vec_root(static_cast<int32_t>(i % 4) + 1, 8.0f * a));
  });
  Hash hash;
  for (std::size_t at = 0; at + 64 <= u.size(); at += 64) {
    const float* x = u.data() + at;
    // Fills the first four results and leaves four zeros. The two calls that follow put their mean
    // and standard deviation into places 4 to 7, so hash.add must come after both.
    float r[8] = {VEK_CPDP_PVT_mi_vec_sum(x, 64, 3), VEK_CPDP_PVT_mi_vec_dot_production(x, x + 32, 32, 1),
                  VEK_CPDP_PVT_mi_vec_mean(x, 64), VEK_CPDP_PVT_mi_vec_fabs_max(x, 64)};
    VEK_CPDP_PVT_mi_vec_mean_std(x, 64, &r[4], &r[5]);
    // Weights are non-negative: a negative weighted variance gives a NaN whose
    // sign differs between targets (each hardware's default NaN).
    float weights[32];
    for (int i = 0; i < 32; ++i) weights[i] = std::fabs(x[32 + i]);
    VEK_CPDP_PVT_mi_vec_weighted_mean_std(x, 32, weights, &r[6], &r[7], 0.0625f);
    hash.add(r, 8);
    float lags[25], sorted[64], normed[64];
    VEK_CPDP_PVT_mi_vec_auto_correlation(x, 64, 25, lags);
    VEK_CPDP_PVT_mi_vec_bubble_sort(x, sorted, 64);
    // The normalization returns its shift beside the scaled values. It is hashed with them, since
    // the values alone don't tell how far they were moved.
    const float shift = static_cast<float>(VEK_CPDP_PVT_mi_vec_norm(x, normed, 64, 10));
    hash.add(lags, 25);
    hash.add(sorted, 64);
    hash.add(normed, 64);
    hash.add(&shift, 1);
  }
  digest["classifier_mi_vec_statistics"] = hash.text();
}

// Spectrum frames of two-channel band input with the capture history.
void digest_classifier_spectrum(Digest& digest) {
  // 64 slots of 320 floats: two channels of 160 floats, or 80 complex values, each.
  const std::vector<float> u = inputs(4 * 16 * 320, 46)[1];
  std::vector<std::byte> buffer_memory(VEK_CPDP_PVT_mi_buffer_query_memory(0, 77, 1));
  std::vector<std::byte> state_memory(VEK_CPDP_PVT_spec_calc_query_memory());
  mi_input_buffer* input = VEK_CPDP_PVT_mi_buffer_init(buffer_memory.data(), 0, 77, 1);
  const spec_calc_params params{77, 3, 1, 2, 1};
  spec_calc_state* state = VEK_CPDP_PVT_spec_calc_init(state_memory.data(), &params);
  Hash hash;
  for (std::size_t slot = 0; slot < 4 * 16; ++slot) {
    // The view wants pointers to writable values, hence the cast. u is an ordinary vector of
    // constant type, so the processing must only read from these slots.
    zyl_cplx* slots[2] = {reinterpret_cast<zyl_cplx*>(const_cast<float*>(u.data()) + slot * 320),
                          reinterpret_cast<zyl_cplx*>(const_cast<float*>(u.data()) + slot * 320 + 160)};
    zyl_cplx** table[2] = {&slots[0], &slots[1]};
    const clvec_buffer view{2, 1, 77, table, 2, 1, 80};
    VEK_CPDP_PVT_spec_calc_process(state, &view, input);
    // A frame needs several slots, so most calls only collect input. Without this test the same
    // frame would be hashed again for each of them.
    if (input->frame_ready == 0) continue;
    const mi_spectrum_frame& f = *input->frame;
    const float exponent = static_cast<float>(f.magnitude_exponent);
    hash.add(f.magnitudes[0], 77);
    hash.add(&f.magnitude_sum, 1);
    hash.add(&exponent, 1);
  }
  // The capture history is hashed once, after the last slot, 6160 floats in one piece.
  hash.add(reinterpret_cast<const float*>(input->frame->capture), 3696 + 2464);
  digest["classifier_spectrum_frames"] = hash.text();
}

// The boosted classifier's clip and binaural runs over a sequence of clips,
// with random models of every range exponent in the state and with the
// committed tables; the hash covers the result words, the refinement state
// and the clip values the runs change in place.
void digest_boosted_classifier(Digest& digest) {
  Sequence seq(48);
  std::vector<adaboost_hcqmf_model> random_models(7);
  for (std::size_t m = 0; m < 7; ++m) {
    adaboost_hcqmf_model& model = random_models[m];
    model.count = 500;
    model.scale = -0.5f + 0.0625f * seq.unit();
    model.offset = m == 6 ? 0.54312f : seq.unit();
    // Model 5 draws its first field from 0..198, the others from 1..483. That stays inside the
    // clip's two value ranges, which hold 200 and 484 entries.
    const uint64_t entries = m == 5 ? 199 : 483;
    for (adaboost_weak_learner& l : model.learners) {
      const auto k = static_cast<uint16_t>(seq.next() % 12);
      // The draws inside the braces are made from left to right, as the language requires for a
      // braced list, so each compiler uses the sequence in the same order. Function arguments
      // wouldn't give that guarantee.
      l = {static_cast<uint16_t>(seq.next() % entries + (m == 5 ? 0 : 1)), k, seq.unit(), 0.5f + 0.5f * seq.unit(),
           std::ldexp(0.0625f * seq.unit(), k - 11)};
    }
  }
  // Both passes draw their clips from the one sequence, so the second pass sees other clips than
  // the first. Swapping the passes would change both hashes.
  for (bool committed : {false, true}) {
    std::vector<std::byte> memory(VEK_CPDP_PVT_classifier_query_memory());
    const classifier_init_params params = {0, 2, 0, 0, {1, 1, 1, 1, 1}, 1, 1, 0, 32, 0, 0.1f};
    classifier_state* state = VEK_CPDP_PVT_classifier_init(memory.data(), &params);
    VEK_CPDP_PVT_classifier_set_legacy_enable(state, 1);
    VEK_CPDP_PVT_classifier_set_binaural_enable(state, 1);
    // Init has already put models into the state; this pass replaces all seven with the random
    // ones, which must outlive the state.
    if (!committed)
      for (std::size_t m = 0; m < 7; ++m) state->models[m] = &random_models[m];
    std::vector<float> values(688);
    // Two views of one array: 484 values from the start, and 200 for the binaural part right
    // behind them.
    clip_fea_vec clip = {0, 32, values.data(), 0, 200, values.data() + 484};
    classifier_result result{};
    Hash hash;
    for (int run = 0; run < 64; ++run) {
      for (float& v : values) {
        const float mantissa = seq.unit();  // drawn before the exponent on every target
        v = std::ldexp(mantissa, -static_cast<int>(seq.next() % 8));
      }
      values[0] = run % 8 == 3 ? 0.001f : std::fabs(values[0]);  // now and then a quiet clip
      // A NaN at runs 5, 21, 37 and 53, and a minus infinity at 9, 25, 41 and 57, to fix how the
      // comparisons treat values that aren't finite.
      if (run % 16 == 5) values[17] = std::numeric_limits<float>::quiet_NaN();
      if (run % 16 == 9) values[18] = -std::numeric_limits<float>::infinity();
      // Both parts are marked ready before every run, so each run evaluates both, whatever the
      // last one did with the flags.
      clip.ready = clip.binaural_ready = 1;
      VEK_CPDP_PVT_classifier_process(state, &clip, &result);
      const float refinement[2] = {static_cast<float>(state->refine_count), state->refine_state};
      hash.add(result.w, 21);
      hash.add(refinement, 2);
      // The hash takes the places the runs may rewrite: four values from 420 on, and the whole
      // binaural part.
      hash.add(values.data() + 420, 4);
      hash.add(values.data() + 484, 200);
    }
    digest[committed ? "classifier_boosted_committed_models" : "classifier_boosted_random_models"] = hash.text();
  }
}

// The clip feature vector of the classifier library over 10 s of two-channel
// 48 kHz band input: noise with a beat every 6 frames, a slow level swing and
// a silent second, so that every feature range, the rhythm and the pause
// values move. One hash of the vector after every clip.
void digest_classifier_clip_vector(Digest& digest) {
  // A block is 4 slots of 64 samples, 256 in all, which makes 1875 blocks in 10 s. Only 77 of the
  // 80 values in a slot are declared as used.
  constexpr std::size_t kSlots = 4, kValues = 80, kBlocks = 10 * 48000 / 256;
  zyl_milib_init_configuration config;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, 48000, 0, &config);
  uint64_t memory_bytes = 0, scratch_bytes = 0;
  VEK_CPDP_PVT_zyl_milib_query_memory(&config, &memory_bytes, &scratch_bytes);
  std::vector<std::byte> memory(memory_bytes), scratch(scratch_bytes);
  zyl_milib_handle* handle = nullptr;
  // On failure no key is written, and a comparison with a build that has the key reports it as
  // missing.
  if (VEK_CPDP_PVT_zyl_milib_open(&config, memory.data(), &handle) != 0) return;
  std::vector<zyl_cplx> samples(2 * kSlots * kValues);
  zyl_cplx* slots[2][kSlots];
  zyl_cplx** table[2] = {slots[0], slots[1]};
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t t = 0; t < kSlots; ++t) slots[c][t] = &samples[(c * kSlots + t) * kValues];
  clvec_buffer buffer{2, kSlots, 77, table, 2, kSlots, kValues};
  Sequence seq(4600);
  Hash hash;
  for (std::size_t block = 0; block < kBlocks; ++block) {
    const std::size_t frame = block / 4;
    // Four blocks make a frame. Every sixth frame is at full level and the rest at a quarter,
    // which gives the regular beat.
    const float beat = frame % 6 == 0 ? 1.0f : 0.25f;
    // Steps through 0.5, 0.625, 0.75 and 0.875, each held for 20 frames, then starts again.
    const float swing = 0.5f + 0.5f * static_cast<float>((frame / 20) % 4) * 0.25f;
    // Blocks 800 to 987 are silent: 188 * 256 = 48128 samples, just over a second.
    const float level = block >= 800 && block < 988 ? 0.0f : beat * swing;
    // The draws go on during the silence, multiplied by 0, so the noise after the gap doesn't
    // depend on how long it is. Here too the braces fix the order of the two draws.
    for (zyl_cplx& v : samples) v = {level * seq.unit(), level * seq.unit()};
    zyl_milib_confidences out;
    VEK_CPDP_PVT_zyl_milib_process(handle, nullptr, &buffer, &out, scratch.data());
    // Eight blocks are two frames. The vector is read straight from the library's internal state,
    // because the confidences returned in out wouldn't show single features.
    if (block % 8 == 7) hash.add(handle->internal->clip_input->values, 688);
  }
  VEK_CPDP_PVT_zyl_milib_close(handle);
  digest["classifier_clip_vector_10s"] = hash.text();
}

// The classifier library with the binaural switch on, over 60 frames of
// two-channel band input whose second channel is a delayed, scaled and noisy
// copy of the first: the whole clip vector after every frame.
void digest_classifier_binaural_clips(Digest& digest) {
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, 48000, 1, &c);
  uint64_t memory_bytes = 0, scratch_bytes = 0;
  VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory_bytes, &scratch_bytes);
  std::vector<std::byte> memory(memory_bytes), scratch(scratch_bytes);
  zyl_milib_handle* h = nullptr;
  // A failed open is recorded as "absent" here, so two builds that both fail agree on this key.
  if (VEK_CPDP_PVT_zyl_milib_open(&c, memory.data(), &h) != 0) {
    digest["classifier_binaural_clips"] = "absent";
    return;
  }
  constexpr uint32_t kSlots = 4, kBands = 77, kLength = 80;
  std::vector<zyl_cplx> values(2 * kSlots * kLength);
  zyl_cplx* slots[2][kSlots];
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t t = 0; t < kSlots; ++t) slots[ch][t] = values.data() + (ch * kSlots + t) * kLength;
  zyl_cplx** table[2] = {slots[0], slots[1]};
  const clvec_buffer view{2, kSlots, kBands, table, 2, kSlots, kLength};
  Sequence seq(47);
  // Holds the last slot's value of each band and starts at zero, so the first slot of the second
  // channel contains only the added noise.
  std::vector<zyl_cplx> previous(kBands);
  // Fetched once and used in all blocks; it points into the library's own state and is valid only
  // until the close call.
  const clip_fea_vec* clip = h->internal->clip_input;
  Hash hash;
  for (uint32_t block = 0; block < 60 * 4; ++block) {
    for (uint32_t t = 0; t < kSlots; ++t)
      for (uint32_t k = 0; k < kBands; ++k) {
        const zyl_cplx x{seq.unit(), seq.unit()};
        // A power-of-two gain keeps each product exact, so each value rounds
        // once whether or not the compiler fuses the multiply-add.
        const float g = block % 3 == 0 ? 0.5f : (block % 3 == 1 ? 1.0f : 2.0f);
        slots[0][t][k] = x;
        // The second channel is the first one a slot earlier, times g, plus an eighth of new noise
        // in the real part and an eighth of the current x.re taken off the imaginary part. That is
        // why previous is updated only after this line.
        slots[1][t][k] = {g * previous[k].re + 0.125f * seq.unit(), g * previous[k].im - 0.125f * x.re};
        previous[k] = x;
      }
    zyl_milib_confidences out;
    VEK_CPDP_PVT_zyl_milib_process(h, nullptr, &view, &out, scratch.data());
    // Once per frame, whatever the classifier does with the ready flags.
    if (block % 4 == 3) hash.add(clip->values, 688);
  }
  VEK_CPDP_PVT_zyl_milib_close(h);
  digest["classifier_binaural_clips"] = hash.text();
}

// The speaker virtualizer's pair filter (four bands at a time) with a fixed set
// whose cutoff ends inside a quad, from two start bands, over three blocks.
void digest_speaker_virtualizer(Digest& digest) {
  const uint32_t ends[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
  Sequence seq(47);
  std::vector<std::byte> set_memory(VEK_CPDP_PVT_sv_coefs_query_memory(77, 20, 1));
  sv_coefs* set = VEK_CPDP_PVT_sv_coefs_init(77, 20, set_memory.data());
  // Coefficients are set for all 77 bands although the cutoff is 42, so running past the cutoff
  // would change the output instead of reading zeros.
  for (uint32_t k = 0; k < 77; ++k) {
    set->coef_xx[k] = {seq.unit(), seq.unit()};
    set->coef_xy[k] = {0.5f * seq.unit(), 0.5f * seq.unit()};
  }
  // From band 0, 42 bands are ten quads and two over; from band 3, the remaining 39 are nine quads
  // and three over. Both remainders go through the code for single bands.
  set->cutoff_band = 42;
  set->cutoff_partition = 18;
  Hash hash;
  // Each start band gets a new state, so the smoothed levels of one run don't leak into the other.
  for (const uint32_t start : {0u, 3u}) {
    std::vector<std::byte> state_memory(static_cast<std::size_t>(VEK_CPDP_PVT_sv_query_memory(20)));
    std::vector<std::byte> scratch(VEK_CPDP_PVT_sv_query_scratch(77, 20));
    sv_state* state = VEK_CPDP_PVT_sv_init(20, state_memory.data());
    for (uint64_t block = 0; block < 3; ++block) {
      const std::vector<std::vector<float>> x = inputs(2 * 4 * 160, 48 + block);
      // Even blocks take the uniform input, odd ones the spread input.
      std::vector<float> pair = x[block % 2];
      zyl_cplx* left[4];
      zyl_cplx* right[4];
      // Left and right alternate within the storage: each slot takes 320 floats, the first 160 for
      // left and the rest for right. The filter overwrites them, and the hash below covers both.
      for (std::size_t s = 0; s < 4; ++s) {
        left[s] = reinterpret_cast<zyl_cplx*>(pair.data() + s * 320);
        right[s] = reinterpret_cast<zyl_cplx*>(pair.data() + s * 320 + 160);
      }
      VEK_CPDP_PVT_sv_process(state, left, right, set, ends, start, 4, 0, scratch.data());
      hash.add(pair.data(), pair.size());
      hash.add(state->mid_level, 20);
      hash.add(state->side_level, 20);
    }
  }
  digest["speaker_virtualizer_pair_filter"] = hash.text();
}

// The surround compressor's partition loops at 48 and 32 kHz (four partitions
// at a time and the 19-partition tail), gated and weighted, over 20 blocks.
void digest_surround_compressor(Digest& digest) {
  Hash hash;
  for (const uint32_t rate : {48000u, 32000u}) {
    // With 19 partitions a loop over groups of four has three left over; with 20 it has none. The
    // rows keep 20 places at both rates.
    const uint32_t n = rate == 32000 ? 19 : 20;
    std::vector<std::byte> memory(VEK_CPDP_PVT_surround_compressor_query_memory());
    surround_compressor_state* state = VEK_CPDP_PVT_surround_compressor_init(rate, memory.data());
    Sequence seq(rate);
    for (uint32_t block = 0; block < 20; ++block) {
      float rows[2][3][20] = {};
      float* level_rows[3] = {rows[0][0], rows[0][1], rows[0][2]};
      float* gain_rows[3] = {rows[1][0], rows[1][1], rows[1][2]};
      // Only the third channel gets levels, between -0.7 and -0.2; the first two stay at 0. The
      // hashes below follow that one channel.
      for (uint32_t p = 0; p < n; ++p) rows[0][2][p] = -0.45f + 0.25f * seq.unit();
      vek_cpdp_partition_levels levels{3, n, level_rows, 3, 20}, gains{3, n, gain_rows, 3, 20};
      int32_t acc[20] = {};
      // Every fourth block passes 0 instead of 1, so the state is also tested through
      // interruptions.
      VEK_CPDP_PVT_surround_compressor_process(state, block % 4 == 3 ? 0 : 1, &levels, &gains, acc, 0.01f, 0.04f);
      hash.add(rows[0][2], 20);
      hash.add(rows[1][2], 20);
      // The smoothed levels in the state are hashed too, so a drift shows in the block where it
      // begins, even before it affects a gain.
      hash.add(state->partition_level, 20);
      hash.add(&state->level, 1);
      for (int32_t a : acc) {
        const float v = static_cast<float>(a);
        hash.add(&v, 1);
      }
    }
  }
  digest["surround_compressor_partitions"] = hash.text();
}

// The headphone height virtualizer over ten blocks of 12 channels with the
// 48 kHz 7.1.4 record (its reverberation carried from block to block).
void digest_hp_height(Digest& digest) {
  std::vector<std::byte> memory(VEK_CPDP_PVT_hp_height_query_memory()),
      scratch(VEK_CPDP_PVT_hp_height_query_scratch(12));
  // Made once, outside the loop, because the reverberation has to build up over the ten blocks.
  hp_height_state* state = VEK_CPDP_PVT_hp_height_init(memory.data());
  Hash hash;
  for (uint64_t block = 0; block < 10; ++block) {
    // New input for each block. The processing writes into it, and the slot pointers must be set
    // again because the vector is a new one each time.
    std::vector<float> u = inputs(12 * 4 * 160, 900 + block)[0];
    zyl_cplx* slots[12][4];
    zyl_cplx** table[12];
    for (std::size_t c = 0; c < 12; ++c) {
      for (std::size_t s = 0; s < 4; ++s) slots[c][s] = reinterpret_cast<zyl_cplx*>(u.data() + (c * 4 + s) * 160);
      table[c] = slots[c];
    }
    clvec_buffer view{12, 4, 77, table, 12, 4, 80};
    VEK_CPDP_PVT_hp_height_process(state, &VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K[3], &view, scratch.data(), 4);
    // Only the first two of the twelve channels are hashed, the pair that carries the headphone
    // signal.
    for (std::size_t s = 0; s < 4; ++s) {
      hash.add(reinterpret_cast<const float*>(slots[0][s]), 160);
      hash.add(reinterpret_cast<const float*>(slots[1][s]), 160);
    }
  }
  digest["hp_height_blocks"] = hash.text();
}

// The headphone renderer on 12 objects (head-tracked under a turn, the LFE
// among them) with the 48 kHz room, for PCA tunings of real and of complex
// spectra without a phase table (whose sines and cosines would come from the
// maths library): the responses, the slot kernels and the network.
void digest_headphone_renderer(Digest& digest) {
  const std::vector<float> u = inputs(12 * 4 * 160, 47)[0];
  for (int complex_spectra = 0; complex_spectra < 2; ++complex_spectra) {
    // A copy of the built-in tuning, so the changes below stay local to this pass.
    kestrin_pca_tuning pca = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
    pca.phase_count = 0;
    pca.spectra_are_real = complex_spectra != 0 ? 0 : 1;
    // Complex spectra: the real ones with fixed imaginary parts added.
    std::vector<float> spectra_left(pca.spectra_left, pca.spectra_left + 20 * 36 * 8),
        spectra_right(pca.spectra_right, pca.spectra_right + 20 * 36 * 8);
    if (complex_spectra != 0) {
      Sequence seq(48);
      // Each group of eight holds four real parts and then four imaginary parts; only places 4 to
      // 7 are replaced. The comma operator fixes the order of the draws, left before right.
      for (std::size_t i = 0; i < spectra_left.size(); i += 8)
        for (std::size_t k = 4; k < 8; ++k) spectra_left[i + k] = 0.25f * seq.unit(), spectra_right[i + k] = 0.25f * seq.unit();
      // The tuning only points to the spectra, so both vectors must live until the last process
      // call of this pass.
      pca.spectra_left = spectra_left.data();
      pca.spectra_right = spectra_right.data();
    }
    const kestrin_tuning_refs tuning = {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ, &pca, nullptr};
    const kestrin_fdn_dims dims = {6, 1, 25, 1, 64};
    std::vector<std::byte> memory(VEK_CPDP_PVT_kestrin_query_memory(12, &dims)),
        scratch(VEK_CPDP_PVT_kestrin_query_scratch(12));
    kestrin_state* renderer = VEK_CPDP_PVT_kestrin_init(12, memory.data());
    const int32_t distances[5] = {13184, 8192, 1272, 8142, 2791};
    VEK_CPDP_PVT_kestrin_source_dist_set(renderer, distances);
    const uint32_t beds[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
    kestrin_bed_position objects[12];
    for (uint32_t i = 0; i < 12; ++i) {
      VEK_CPDP_PVT_kestrin_get_bed(beds[i], &objects[i]);
      // Spreads the objects over groups 1, 2 and 3, and turns head tracking on for those with an
      // odd index, so tracked and untracked objects occur in every group.
      objects[i].group = 1 + i % 3;
      objects[i].head_tracked = i % 2;
    }
    // A rotation in fixed point with 16384 as 1: 15137 / 16384 is about 0.924 and 6270 / 16384
    // about 0.383, the cosine and sine of 22.5 degrees. The third axis stays as it is.
    const int32_t turn[9] = {15137, 6270, 0, -6270, 15137, 0, 0, 0, 16384};
    std::vector<zyl_cplx> data(12 * 4 * 80);
    std::vector<zyl_cplx*> slots(12 * 4);
    std::vector<zyl_cplx**> table(12);
    for (uint32_t i = 0; i < 12 * 4; ++i) slots[i] = data.data() + i * 80;
    for (uint32_t c = 0; c < 12; ++c) table[c] = slots.data() + c * 4;
    Hash hash;
    for (int block = 0; block < 8; ++block) {
      // The renderer writes its output over the input, so the same samples are put back before
      // each block. Differences between blocks then come only from the renderer's state and the
      // turn.
      std::memcpy(data.data(), u.data(), u.size() * sizeof(float));
      clvec_buffer buf = {12, 4, 77, table.data(), 12, 4, 80};
      // The first four blocks pass no rotation and the last four pass the turn, so the change from
      // one to the other is part of the hash.
      VEK_CPDP_PVT_kestrin_process(renderer, &tuning, &buf, 12, objects, block < 4 ? nullptr : turn, scratch.data());
      hash.add(reinterpret_cast<const float*>(data.data()), 2 * 4 * 160);
    }
    digest[complex_spectra != 0 ? "headphone_renderer_complex" : "headphone_renderer_mixed"] = hash.text();
  }
}

// The Lt/Rt 3D upmixer: its gain application, output power and level
// equalization on gains of the sequence, then whole blocks of both layouts.
void digest_ltrt3d(Digest& digest) {
  const uint32_t ends[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
  const ltrt3d_upmix_plan* plans[2] = {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714};
  // The first round tests the parts one after another with invented gains, the second the whole
  // processing, in which the gains come from the signal.
  for (int whole = 0; whole < 2; ++whole) {
    Hash hash;
    for (const ltrt3d_upmix_plan* plan : plans) {
      const uint32_t n = plan->out_count;
      std::vector<std::byte> memory(VEK_CPDP_PVT_ltrt3d_cqmf_query_memory());
      std::vector<std::byte> scratch(VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch());
      ltrt3d_cqmf_state* state = VEK_CPDP_PVT_ltrt3d_cqmf_init(48000, memory.data());
      ltrt3d_stats stats{};
      // Seeded by the number of output channels, so the two plans work on different samples.
      Sequence seq(70 + n);
      for (int block = 0; block < 6; ++block) {
        std::vector<float> samples(12 * 4 * 160);
        // Fills all twelve channels, not only the two inputs, so an output channel that is added
        // to instead of overwritten would show in the hash.
        for (float& v : samples) v = seq.unit();
        std::vector<zyl_cplx*> slots(12 * 4);
        std::vector<zyl_cplx**> table(12);
        for (std::size_t c = 0; c < 12; ++c) {
          for (std::size_t t = 0; t < 4; ++t) slots[4 * c + t] = reinterpret_cast<zyl_cplx*>(&samples[(4 * c + t) * 160]);
          table[c] = &slots[4 * c];
        }
        // Declares two channels in use and room for twelve: the upmixer reads the first two and
        // has space for its n outputs.
        clvec_buffer buffer{2, 4, 77, table.data(), 12, 4, 80};
        if (whole) {
          VEK_CPDP_PVT_ltrt3d_cqmf_process(state, &buffer, plan, ends, n, scratch.data());
        } else {
          ltrt3d_gain_records gains[2];
          for (ltrt3d_gain_records& g : gains)
            for (std::size_t o = 0; o < 12; ++o)
              for (std::size_t k = 0; k < 20; ++k) {
                g.left[o][k] = {seq.unit(), seq.unit()};
                g.right[o][k] = {seq.unit(), seq.unit()};
              }
          // The input power is set to 3..5 for each block, well above zero; the output power is
          // measured from the signal below.
          for (float& v : stats.power) v = 4.0f + seq.unit();
          // The order matters: the gains produce the output channels, the second call measures
          // their power, and the third corrects the level from the two powers in stats.
          VEK_CPDP_PVT_ltrt3d_apply_gains(state, &buffer, plan, ends, n, &gains[0], &gains[1], scratch.data());
          VEK_CPDP_PVT_ltrt3d_stats_post_run4(&stats, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, &buffer, ends, n);
          VEK_CPDP_PVT_ltrt3d_apply_deq_gain(&stats, &buffer, ends, n);
          hash.add(stats.output_power, 20);
        }
        hash.add(samples.data(), samples.size());
      }
    }
    digest[whole ? "ltrt3d_cqmf_process" : "ltrt3d_apply_gains_post_run4_deq"] = hash.text();
  }
}

// The audio regulator over 60 blocks at 48 kHz: tuned with every option on
// two groups (stress, sibilance and distortion masking, band thresholds and
// flags, a limiter reduction that comes and goes) and plain on one; then the
// bass multiband DRC on the same levels. Levels sweep through the knees.
void digest_regulator(Digest& digest) {
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0);
  const float inputs_tuned[5] = {0.5f, 0.01f, 0.05f, 0.02f, 0.154f}, inputs_plain[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.5f};
  float thresholds_a[20], thresholds_b[20];
  uint32_t flags[20] = {};
  Sequence seq(4160);
  for (uint32_t b = 0; b < 20; ++b) {
    // The two sets overlap: a lies between -0.15 and -0.05, b between -0.1 and 0, so in some bands
    // a threshold of b can fall below that of a.
    thresholds_a[b] = -0.1f + 0.05f * seq.unit();
    thresholds_b[b] = -0.05f + 0.05f * seq.unit();
  }
  flags[3] = flags[17] = 1;
  const float stress[2] = {0.05f, 0.02f};
  float sibilance_set[6];
  for (float& v : sibilance_set) v = -0.1f + 0.05f * seq.unit();
  // Both groups point to the same set of six values.
  const float* const sibilance_sets[2] = {sibilance_set, sibilance_set};
  vek_cpdp_bass_mbdrc_band_params bands[8];
  const vek_cpdp_bass_mbdrc_band_params* band_table[8];
  for (uint32_t b = 0; b < 8; ++b) {
    // Bands 3 and 7 are switched off. The third level rises from -0.4 to -0.33 over the bands and
    // so stays between its neighbours -0.5 and -0.3.
    bands[b] = {b % 4 != 3 ? 1u : 0u, {-0.5f, 0.02f, -0.4f + 0.01f * static_cast<float>(b), -0.3f},
                {-0.2f, -0.05f}, 0.9f, 0.99f, 0.01f};
    band_table[b] = &bands[b];
  }
  // Two hashes run side by side over both passes, so a change in the regulator and one in the DRC
  // can be told apart by key.
  Hash regulator_hash, drc_hash;
  for (const uint32_t tuned : {1u, 0u}) {
    std::vector<std::byte> memory(VEK_CPDP_PVT_arle_query_memory()), drc_memory(VEK_CPDP_PVT_bass_mbdrc_query_memory());
    arle_state* state = VEK_CPDP_PVT_arle_init(rate->regulator, rate->regulator->band_frequencies, memory.data());
    VEK_CPDP_PVT_arle_set_mode(state, tuned);
    bass_mbdrc_state* drc = VEK_CPDP_PVT_bass_mbdrc_init(drc_memory.data());
    const uint32_t channels = tuned != 0 ? 2 : 1;
    for (int block = 0; block < 60; ++block) {
      // The first index selects levels, gains or detector levels, the second the channel and the
      // third the band.
      float rows[3][2][20];
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t b = 0; b < 20; ++b) {
          // A triangle wave of period 24 blocks, shifted per band and channel
          // (no maths library, whose sines may differ between targets).
          const int phase = (block + 3 * static_cast<int>(b + c)) % 24;
          // Rises from 0 at phase 0 to 1 at phase 12 and falls back to 1/12 at phase 23. With this
          // the levels sweep between about -0.62 and -0.08.
          const float triangle = static_cast<float>(phase < 12 ? phase : 24 - phase) / 12.0f;
          rows[0][c][b] = -0.6f + 0.5f * triangle + 0.02f * seq.unit();
          rows[1][c][b] = 0.0f;
          rows[2][c][b] = rows[0][c][b] - 0.01f;
        }
      float* level_rows[2] = {rows[0][0], rows[0][1]};
      float* gain_rows[2] = {rows[1][0], rows[1][1]};
      float* detector_rows[2] = {rows[2][0], rows[2][1]};
      vek_cpdp_partition_levels levels{channels, 20, level_rows, 2, 20}, gains{channels, 20, gain_rows, 2, 20},
          detectors{channels, 20, detector_rows, 2, 20};
      // The first 8 of every 20 blocks report a limiter reduction of -0.02, the other 12 none.
      const float feedback = block % 20 < 8 ? -0.02f : 0.0f;
      int32_t excitations[20] = {}, out_gains[2][20] = {};
      int32_t* gain_table[2] = {out_gains[0], out_gains[1]};
      uint32_t groups = 0;
      // The plain pass gives null for each optional table, which tests the paths without them. One
      // argument is 1 in block 30 alone, to test a single event in the middle of the run.
      VEK_CPDP_PVT_arle_process(state, tuned ? thresholds_a : nullptr, tuned ? thresholds_b : nullptr, flags,
                                tuned ? inputs_tuned : inputs_plain, &levels, &gains, tuned ? &detectors : nullptr,
                                feedback, 0.004f, channels, tuned ? stress : nullptr, block == 30 ? 1u : 0u, tuned,
                                channels, tuned ? sibilance_sets : nullptr, excitations, gain_table, &groups);
      for (uint32_t c = 0; c < channels; ++c) {
        regulator_hash.add(rows[0][c], 20);
        regulator_hash.add(rows[1][c], 20);
      }
      for (uint32_t b = 0; b < 20; ++b) {
        // The integers are converted by value here, while other digests hash their bits. In the
        // plain pass the second row of gains isn't in use and stays 0.
        const float v[3] = {static_cast<float>(excitations[b]), static_cast<float>(out_gains[0][b]),
                            static_cast<float>(out_gains[1][b])};
        regulator_hash.add(v, 3);
      }
      const float group_count = static_cast<float>(groups);
      regulator_hash.add(&group_count, 1);
      // Runs on the same level and gain rows after the regulator, so a regulator change in those
      // rows also reaches the DRC's hash.
      VEK_CPDP_PVT_bass_mbdrc_process(&levels, &gains, band_table, drc, 0.01f);
      for (uint32_t c = 0; c < channels; ++c) {
        drc_hash.add(rows[0][c], 8);
        drc_hash.add(rows[1][c], 8);
      }
    }
  }
  digest["regulator_blocks"] = regulator_hash.text();
  digest["bass_mbdrc_blocks"] = drc_hash.text();
}

// The data bass's harmonic path in mode 3 (every order) on two channels: the
// interpolation, harmonics, 8-band re-analysis, hybrid split and mixing. The
// compressor stays off: its levels come from the maths library's logarithm.
void digest_data_bass(Digest& digest) {
  constexpr std::size_t kChannels = 2;
  std::vector<std::byte> memory(VEK_CPDP_PVT_data_bass_query_memory(kChannels)),
      scratch(VEK_CPDP_PVT_data_bass_query_scratch(kChannels));
  // Kept for all twelve blocks, because the interpolation and the filter banks reach back into
  // earlier blocks.
  data_bass_state* state =
      VEK_CPDP_PVT_data_bass_init(VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1)->data_bass, kChannels, memory.data());
  data_bass_params params{};
  params.source_count = 6;
  Sequence seq(1300);
  // Fills the whole gain table and not just the part for the six sources, so the draws that follow
  // don't depend on source_count.
  for (auto& row : params.source_gains)
    for (float& g : row) g = seq.unit();
  for (float& g : params.mix_gains) g = seq.unit();
  params.mix_limit = 30;
  Hash hash;
  for (uint64_t block = 0; block < 12; ++block) {
    std::vector<float> u = inputs(kChannels * 4 * 160, 1310 + block)[0];
    zyl_cplx* slots[kChannels][4];
    zyl_cplx** table[kChannels];
    for (std::size_t c = 0; c < kChannels; ++c) {
      for (std::size_t s = 0; s < 4; ++s) slots[c][s] = reinterpret_cast<zyl_cplx*>(u.data() + (c * 4 + s) * 160);
      table[c] = slots[c];
    }
    clvec_buffer view{kChannels, 4, 77, table, kChannels, 4, 80};
    // Adds the harmonics into the view itself, so the hash below covers input and harmonics mixed,
    // with the padding of each slot.
    VEK_CPDP_PVT_data_bass_process(state, &params, 3, &view, scratch.data());
    for (std::size_t c = 0; c < kChannels; ++c)
      for (std::size_t s = 0; s < 4; ++s) hash.add(reinterpret_cast<const float*>(slots[c][s]), 160);
  }
  digest["data_bass_process"] = hash.text();
}

// The virtual bass's harmonic path in modes 1, 2 and 3 (mode 3 with the
// 48 kHz slope -2, every mixing step) with either record, over 12 blocks of
// two channels.
void digest_virtual_bass(Digest& digest) {
  Hash hash;
  // Six runs, two records in three modes, go into one hash, so a difference doesn't tell which of
  // them caused it.
  for (const virtual_bass_coefs* coefs : {&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL})
    for (uint32_t mode = 1; mode <= 3; ++mode) {
      std::vector<std::byte> memory(VEK_CPDP_PVT_virtual_bass_query_memory()),
          scratch(VEK_CPDP_PVT_virtual_bass_query_scratch());
      virtual_bass_state* state = VEK_CPDP_PVT_virtual_bass_init(coefs, memory.data());
      virtual_bass_control control{};
      control.vb_mode = mode;
      // The frequency limits are given in units of the band input's slot rate, 48000 / 64 = 750
      // Hz: 35 Hz becomes about 0.047 and 160 Hz about 0.213.
      control.src_low = 35.0f * 64.0f / 48000.0f;
      control.src_high = 160.0f * 64.0f / 48000.0f;
      control.gain_2nd = 0.7947407f;
      control.gain_3rd = 0.35481417f;
      control.gain_4th = 0.25117323f;
      // Only mode 3 uses a slope table; the other modes get a null pointer, which is a valid
      // setting for them.
      control.vb_slope = mode == 3 ? VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[2][1] : nullptr;
      control.mix_high_index = 9;
      // Seeded by the mode alone, so both records are tested on the same samples.
      Sequence seq(90 + mode);
      std::vector<float> samples(2 * 4 * 160);
      std::vector<zyl_cplx*> slots(2 * 4);
      std::vector<zyl_cplx**> table(2);
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t t = 0; t < 4; ++t) slots[4 * c + t] = reinterpret_cast<zyl_cplx*>(&samples[(4 * c + t) * 160]);
        table[c] = &slots[4 * c];
      }
      clvec_buffer buffer{2, 4, 77, table.data(), 2, 4, 80};
      for (int block = 0; block < 12; ++block) {
        // Drawn anew for every block, since the processing has overwritten the samples with its
        // output.
        for (float& v : samples) v = seq.unit();
        VEK_CPDP_PVT_virtual_bass_process(state, &control, &buffer, scratch.data());
        hash.add(samples.data(), samples.size());
      }
    }
  digest["virtual_bass_process"] = hash.text();
}

}  // namespace

int main(int argc, char** argv) {
  // Each function seeds its own sequences and writes its own keys, so the order of the calls below
  // has no effect. The map keeps the names sorted, so two printed digests line up.
  Digest ours;
  digest_complex_kernels(ours);
  digest_dcts(ours);
  digest_fft_object(ours);
  digest_block_families(ours);
  digest_vector_families(ours);
  digest_content(ours);
  digest_qmf_banks(ours);
  digest_hilbert(ours);
  digest_largest_magnitude(ours);
  digest_hybrid_analysis(ours);
  digest_classifier_vec_math(ours);
  digest_classifier_spectrum(ours);
  digest_boosted_classifier(ours);
  digest_classifier_clip_vector(ours);
  digest_classifier_binaural_clips(ours);
  digest_speaker_virtualizer(ours);
  digest_surround_compressor(ours);
  digest_hp_height(ours);
  digest_headphone_renderer(ours);
  digest_ltrt3d(ours);
  digest_regulator(ours);
  digest_data_bass(ours);
  digest_virtual_bass(ours);
  if (argc < 2) {
    for (const auto& [name, hash] : ours) std::printf("%s %s\n", name.c_str(), hash.c_str());
    return 0;
  }
  Digest reference;
  // An unreadable reference gives exit code 2, which a calling script can tell from 1, the code
  // for differing kernels.
  if (!read_digest(argv[1], reference)) {
    std::printf("cannot read a digest from %s\n", argv[1]);
    return 2;
  }
  return compare(reference, ours);
}
