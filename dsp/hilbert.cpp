// The 90-degree phase shifter. The forward cascade (a band-pass section and
// three all-pass sections in z^-2) and the backward cascade (three sections,
// run in reversed time) together give a -90 degree shift with a linear phase
// of 1280 samples; the backward pass starts from a state estimated from the
// forward state, and the edge blend hides what is left of that estimate.
#include "vek/zyl_hilbert.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

static_assert(sizeof(Phase90Hilbert) == 104, "the record size is part of the interface");

constexpr uint32_t kLookAhead = 1280;
// The backward pass writes section A alone for its first 981 samples, then
// runs sections B and C as well.
constexpr uint32_t kSectionAOnly = 981;
constexpr uint32_t kUnsupported = 2;

constexpr float kInputGain = 0.49868774f;  // (1 + a1) / 4
constexpr float kA1 = 0.99475098f, kA2 = 0.97912598f, kA3 = 0.84515381f, kA4 = 0.23730469f;
constexpr float kA5 = 0.99176025f, kB = 0.94262695f, kC = 0.61724854f;

// Start-up of the backward pass: two coefficients per forward state pair.
constexpr float kStartFirst[5] = {-0.19637249f, 0.005217236f, -0.0409322f, 0.79944104f, 0.23730469f};
constexpr float kStartSecond[5] = {0.67830122f, 0.98365247f, 0.64264393f, -0.69916219f, -0.23414071f};

bool supported(int64_t n) { return n == 512 || n == 1024 || n == 2048; }

float inverse_of(int32_t n) { return n == 512 ? 0x1p-9f : n == 1024 ? 0x1p-10f : 0x1p-11f; }

// A pair of past values of one signal, older first.
struct Pair {
  float older, newer;
  void push(float v) {
    older = newer;
    newer = v;
  }
};

void forward_pass(Phase90Hilbert* h, const float* x, float* w, uint32_t n) {
  Pair u{h->forward[0], h->forward[1]}, y1{h->forward[2], h->forward[3]}, y2{h->forward[4], h->forward[5]},
      y3{h->forward[6], h->forward[7]}, y4{h->forward[8], h->forward[9]};
  for (uint32_t i = 0; i < n; ++i) {
    const float un = kInputGain * x[i];
    const float v1 = std::fma(kA1, y1.older, u.older - un);
    const float v2 = std::fma(kA2, y2.older, std::fma(-kA2, v1, y1.older));
    const float v3 = std::fma(kA3, y3.older, std::fma(-kA3, v2, y2.older));
    const float v4 = std::fma(kA4, y4.older, std::fma(-kA4, v3, y3.older));
    u.push(un), y1.push(v1), y2.push(v2), y3.push(v3), y4.push(v4);
    w[i] = v4;
  }
  const Pair pairs[5] = {u, y1, y2, y3, y4};
  // A non-finite input would stay in the recursion for good: start it over.
  bool finite = true;
  for (const Pair& p : pairs) finite = finite && std::isfinite(p.older) && std::isfinite(p.newer);
  for (int k = 0; k < 5; ++k) {
    h->forward[2 * k] = finite ? pairs[k].older : 0.0f;
    h->forward[2 * k + 1] = finite ? pairs[k].newer : 0.0f;
  }
}

float start_value(const float* forward, const float* coefficients, int which) {
  float acc = forward[which] * coefficients[0];
  for (int k = 1; k < 5; ++k) acc = std::fma(forward[2 * k + which], coefficients[k], acc);
  return acc;
}

// Backward over w[count-1] .. w[0]; "older" is two steps back in reversed time.
void backward_pass(Phase90Hilbert* h, float* w, uint32_t count) {
  const float* f = h->forward;
  Pair xa{start_value(f, kStartFirst, 0), start_value(f, kStartFirst, 1)};
  Pair ya{start_value(f, kStartSecond, 0), start_value(f, kStartSecond, 1)};
  Pair yb{0.0f, 0.0f}, yc{0.0f, 0.0f};
  uint32_t i = count;
  for (uint32_t done = 0; done < kSectionAOnly; ++done) {
    --i;
    const float a = std::fma(kA5, ya.older, std::fma(-kA5, w[i], xa.older));
    xa.push(w[i]), ya.push(a);
    w[i] = 2.0f * a;
  }
  while (i-- > 0) {
    const float a = std::fma(kA5, ya.older, std::fma(-kA5, w[i], xa.older));
    const float b = std::fma(kB, yb.older, std::fma(-kB, a, ya.older));
    const float c = std::fma(kC, yc.older - b, yb.older);
    xa.push(w[i]);
    w[i] = 2.0f * yc.newer;  // the section C output of the newer sample
    ya.push(a), yb.push(b), yc.push(c);
  }
  const Pair pairs[4] = {xa, ya, yb, yc};
  for (int k = 0; k < 4; ++k) {
    h->backward[2 * k] = pairs[k].older;
    h->backward[2 * k + 1] = pairs[k].newer;
  }
}

}  // namespace

extern "C" {

uint32_t getRequiredBufferSize_Phase90Hilbert(uint32_t n, uint32_t* state_bytes, uint32_t* scratch_bytes,
                                              uint32_t* history_bytes) {
  *state_bytes = *scratch_bytes = *history_bytes = 0;
  if (!supported(n)) return kUnsupported;
  *state_bytes = sizeof(Phase90Hilbert);
  *scratch_bytes = static_cast<uint32_t>(sizeof(float)) * (n + kLookAhead);
  *history_bytes = static_cast<uint32_t>(sizeof(float)) * kLookAhead;
  return 0;
}

uint32_t init_Phase90Hilbert(Phase90Hilbert** out, int32_t n, void* state, void* scratch, void* history) {
  if (!supported(n)) return kUnsupported;
  auto* h = static_cast<Phase90Hilbert*>(state);
  std::memset(h, 0, sizeof *h);
  h->n = n;
  h->inverse_n = inverse_of(n);
  h->history = static_cast<float*>(history);
  h->scratch = static_cast<float*>(scratch);
  std::memset(h->history, 0, sizeof(float) * kLookAhead);
  *out = h;
  return 0;
}

uint32_t process_Phase90Hilbert(Phase90Hilbert* h, float* x) {
  const auto n = static_cast<uint32_t>(h->n);
  float* w = h->scratch;
  std::memcpy(w, h->history, sizeof(float) * kLookAhead);
  forward_pass(h, x, w + kLookAhead, n);
  std::memcpy(h->history, w + n, sizeof(float) * kLookAhead);
  backward_pass(h, w, n + kLookAhead);

  const float d = h->edge - w[0];
  h->edge = w[n];
  float ramp = 1.0f;
  for (uint32_t i = 0; i < n; ++i) {
    x[i] = std::fma(ramp, d, w[i]);
    ramp -= h->inverse_n;
  }
  return 0;
}

uint32_t reset_Phase90Hilbert(Phase90Hilbert* h) {
  std::memset(h->backward, 0, sizeof h->backward);
  std::memset(h->forward, 0, sizeof h->forward);
  std::memset(h->history, 0, sizeof(float) * kLookAhead);
  h->edge = 0.0f;
  return 0;
}

}  // extern "C"
