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
#include <map>
#include <string>
#include <vector>

#include "vek/zyl_dct.h"
#include "vek/zyl_dsp.h"
#include "vek/zyl_hybrid.h"
#include "vek/zyl_fft.h"
#include "vek/zyl_fft_object.h"

namespace {

using Digest = std::map<std::string, std::string>;  // kernel name -> hash, "absent" when not built

// Portable pseudo-random numbers (splitmix64): the same sequence on every target.
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A multiple of 2^-23 in [-1, 1): exact in float, no rounding anywhere.
  float unit() { return static_cast<float>(static_cast<int32_t>(next() >> 40) - (1 << 23)) * 0x1p-23f; }

 private:
  uint64_t state_;
};

// Two fixed inputs per size: values in [-1, 1), and values spread over 2^-16 .. 2^16
// so that additions of very different magnitudes round.
std::vector<std::vector<float>> inputs(std::size_t count, uint64_t seed) {
  Sequence seq(seed);
  std::vector<float> uniform(count), spread(count);
  for (float& v : uniform) v = seq.unit();
  for (float& v : spread) {
    const int exponent = static_cast<int>(seq.next() % 33) - 16;
    v = std::ldexp(seq.unit(), exponent);
  }
  return {uniform, spread};
}

// FNV-1a over the bytes of the float bits, least significant byte first.
class Hash {
 public:
  void add(const float* v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], sizeof bits);
      for (int b = 0; b < 4; ++b) {
        h_ = (h_ ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
      }
    }
  }
  std::string text() const {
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
  Hash hash;
  for (const std::vector<float>& x : inputs(2 * std::size_t{n}, n)) {
    std::vector<float> in = x, out(x.size(), -0.0f);
    kernel(out.data(), in.data(), n);
    hash.add(out.data(), out.size());
  }
  return hash.text();
}

// Every complex kernel of both families, reached through the pair selectors
// for every size of the size lists.
void digest_complex_kernels(Digest& digest) {
  struct Family {
    const char* name;
    const zyl_fft_pair* (*fwd)(int32_t);
    const zyl_fft_pair* (*inv)(int32_t);
    std::vector<uint32_t> sizes;
  };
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
        const std::string name = std::string("ZYL_") + f.name + "_" + direction + "_" + std::to_string(n);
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
#define ZYL_DCT_ROW(N) {N, zyl_dct_twiddle_table16_L##N},
  const Length lengths[] = {ZYL_DCT_LENGTHS(ZYL_DCT_ROW)};
#undef ZYL_DCT_ROW
  for (const Length& l : lengths) {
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
#define ZYL_DCT4_ROW(N)                                                                                     \
  {N, zyl_dct_twiddle_table16_L##N, zyl_dct_twiddle_table16_L##N##_cos, zyl_dct_twiddle_table16_L##N##_1, \
   zyl_dct_twiddle_table16_L##N##_2},
  const Dct4 steps[] = {ZYL_DCT4_SIZES(ZYL_DCT4_ROW)};
#undef ZYL_DCT4_ROW
  for (const Dct4& t : steps) {
    const std::string n = std::to_string(t.n);
    Hash pre, shl0, shl1, shl2, shl5;
    for (const std::vector<float>& x : inputs(2 * std::size_t{t.n}, 8000 + t.n)) {
      std::vector<float> out(x.size(), -0.0f);
      zyl_dct4_premodulation(reinterpret_cast<zyl_cplx*>(out.data()), x.data(), t.pre_sines, t.pre_cosines,
                             static_cast<int32_t>(t.n));
      pre.add(out.data(), out.size());
      const auto* z = reinterpret_cast<const zyl_cplx*>(x.data());
      zyl_dct4_postmodulation_shl0(out.data(), z, t.sines, t.cosines, t.n);
      shl0.add(out.data(), out.size());
      zyl_dct4_postmodulation_shl1(out.data(), z, t.sines, t.cosines, t.n);
      shl1.add(out.data(), out.size());
      zyl_dct4_postmodulation_shl2(out.data(), z, t.sines, t.cosines, t.n);
      shl2.add(out.data(), out.size());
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
  struct Table {
    const char* name;
    const zyl_fft_work_kernel* pow2;
    const zyl_fft_work_kernel* other;
  };
  const Table tables[] = {{"zyl_fft_fwd_usc_", zyl_fft_cplx_fwd_usc, zyl_odd_fft_cplx_fwd_usc},
                          {"zyl_fft_inv_usc_", zyl_fft_cplx_inv_usc, zyl_odd_fft_cplx_inv_usc},
                          {"zyl_fft_fwd_scl_", zyl_fft_cplx_fwd_scl, zyl_odd_fft_cplx_fwd_scl},
                          {"zyl_fft_inv_scl_", zyl_fft_cplx_inv_scl, zyl_odd_fft_cplx_inv_scl}};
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
    for (uint32_t log2n = 1; log2n <= 11; ++log2n) {
      const uint32_t n = 1u << log2n;
      digest[t.name + std::to_string(n)] = hash_kernel(t.pow2[log2n], n, true);
    }
    for (int32_t i = 0; i < zyl_num_of_non_power_two_lengths; ++i) {
      const auto n = static_cast<uint32_t>(zyl_non_power_two_lengths[i]);
      digest[t.name + std::to_string(n)] = hash_kernel(t.other[i], n, false);
    }
  }

  using Transform = void (*)(const zyl_fft_state*, float*, float*);
  const std::pair<const char*, Transform> real[] = {{"ZYL_fft_CLfwd_unscaledL_", ZYL_fft_CLfwd_unscaledL},
                                                    {"ZYL_fft_CLfwd_scaledL_", ZYL_fft_CLfwd_scaledL},
                                                    {"ZYL_fft_Linv_unscaledCL_", ZYL_fft_Linv_unscaledCL},
                                                    {"ZYL_fft_Linv_scaledCL_", ZYL_fft_Linv_scaledCL}};
  for (uint32_t n = 2; n <= 2048; n *= 2) {
    alignas(8) unsigned char memory[47];
    const zyl_fft_state* state = ZYL_fft_init(memory, n, 0xF0);
    for (const auto& [name, transform] : real) {
      Hash hash;
      for (const std::vector<float>& x : inputs(2 * std::size_t{n}, 9500 + n)) {
        std::vector<float> in = x, out(x.size(), -0.0f);
        transform(state, out.data(), in.data());
        hash.add(out.data(), out.size());
      }
      digest[name + std::to_string(n)] = hash.text();
    }
  }
}

// The largest-magnitude searches of both variants on every count up to 64:
// finite values, and the same with quiet NaNs of both signs and zeros of both
// signs mixed in, whose results the NaN and zero rules decide.
void digest_largest_magnitude(Digest& digest) {
  constexpr uint32_t kMost = 64;
  const float nan = std::bit_cast<float>(0x7fc00000u), negative_nan = std::bit_cast<float>(0xffc00000u);
  alignas(32) float x[kMost];
  for (const char* variant : {"zyl_vec_Labs_maxLU_flex", "ZYL_vec_Labs_maxLU_strict"}) {
    const bool strict = variant[0] == 'Z';
    Hash hash;
    for (const std::vector<float>& values : inputs(kMost, 71)) {
      for (int mix = 0; mix < 3; ++mix) {
        for (uint32_t n = strict ? 4 : 1; n <= kMost; n += strict ? 4 : 1) {
          for (uint32_t i = 0; i < n; ++i) {
            x[i] = values[i];
            if (mix == 1 && i % 7 == 3) x[i] = i % 2 ? nan : negative_nan;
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
    std::vector<unsigned char> state(state_bytes), second(second_bytes + 1), handle(handle_bytes);
    zyl_hybrid_analysis_handle* h = ZYL_hybrid_analysisCL_open(cfg, state.data(), second.data(), handle.data());
    Hash hash;
    for (const std::vector<float>& x : inputs(40 * 6, 90 + cfg)) {
      ZYL_hybrid_analysisCL_init(h);
      for (uint32_t slot = 0; slot < 40; ++slot) {
        zyl_cplx out[16] = {};
        ZYL_CLhybrid_analysisCL(h, out, reinterpret_cast<const zyl_cplx*>(x.data() + 6 * slot));
        hash.add(reinterpret_cast<const float*>(out), 32);
      }
    }
    digest["ZYL_CLhybrid_analysisCL_" + std::to_string(cfg)] = hash.text();
  }
}

bool read_digest(const char* path, Digest& digest) {
  std::ifstream file(path);
  std::string name, hash;
  while (file >> name >> hash) digest[name] = hash;
  return file.eof() && !digest.empty();
}

int compare(const Digest& reference, const Digest& ours) {
  int differences = 0;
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
  std::printf("%zu kernels compared, %d differ\n", ours.size(), differences);
  return differences == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Digest ours;
  digest_complex_kernels(ours);
  digest_dcts(ours);
  digest_fft_object(ours);
  digest_largest_magnitude(ours);
  digest_hybrid_analysis(ours);
  if (argc < 2) {
    for (const auto& [name, hash] : ours) std::printf("%s %s\n", name.c_str(), hash.c_str());
    return 0;
  }
  Digest reference;
  if (!read_digest(argv[1], reference)) {
    std::printf("cannot read a digest from %s\n", argv[1]);
    return 2;
  }
  return compare(reference, ours);
}
