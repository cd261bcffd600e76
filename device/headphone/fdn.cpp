// Late reverberation: a four-line feedback delay network stepped once per
// time slot, fed through a bank of complex all-pass stages. Band data stays in
// groups of four bands (four real parts, then four imaginary parts) so every
// operation works on four bands at once.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "band_groups.h"
#include "vek/kestrin_fdn.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;
using namespace vek::device::groups;

constexpr uint32_t kLines = 4;
constexpr uint32_t kLineFloats = 8;                   // one line of one group
constexpr uint32_t kGroupFloats = kLines * kLineFloats;  // four lines of one group
// 77 bands make (77 + 3) / 4 = 20 groups, so this and kMaxGroups have to change together; the
// stack buffer in process_block depends on both.
constexpr uint32_t kMaxBands = 77;
constexpr uint32_t kMaxGroups = 20;
constexpr float kMonoInput = 0.70710677f;
constexpr uint64_t kStateReserve = 79;  // 44-byte state at 32-byte alignment

// Rounds up, so 5 bands take 2 groups. stride_of has to agree: (160 + 96) & ~127 = 256, two groups
// of 128 bytes.
uint32_t groups_of(uint32_t bands) { return (bands + 3) / 4; }

// Bytes of one slot: four lines for every group of four bands.
uint64_t stride_of(uint32_t bands) { return (32ull * bands + 96) & ~127ull; }

// A 4x4 real matrix as splats, read once before the loops over the groups.
struct Matrix4 {
  f32x4 m[16];
  explicit Matrix4(const float* a) {
    for (int i = 0; i < 16; ++i) m[i] = simd::splat(a[i]);
  }
};

// Slot of a ring back from its position by back (0 < back <= 2 length).
float* slot_back(const delay* ring, uint32_t back) {
  // Adding two lengths first keeps the unsigned sum from wrapping. With length 10 and position 3,
  // back 5 gives 18 % 10 = 8; a back equal to the length lands on the position itself, the oldest
  // slot.
  const uint32_t index = (ring->position + 2 * ring->length - back) % ring->length;
  return reinterpret_cast<float*>(ring->buffer + index * ring->stride);
}

// Runs the room's stages over count floats in place; count 0 only moves the
// positions on.
void allpass_run(cx_allpass* bank, const kestrin_room_tuning* room, float* data, uint32_t count) {
  uint32_t first = 0;
  // The stages share one slot table: stage i owns allpass_delays[i] consecutive entries from first
  // on, so the delays together have to fit the slot count given at init.
  for (uint32_t i = 0; i < room->allpass_count; ++i) {
    const uint32_t length = room->allpass_delays[i];
    uint32_t& position = bank->positions[i];
    float* w = reinterpret_cast<float*>(bank->slot_buffers[first + position]);
    const f32x4 g = simd::splat(room->allpass_gains[i]);
    // The slot holds v from length steps ago and is loaded before v replaces it. With g = 0.5,
    // length 1 and an empty slot, an input of 1 gives v = 1 and output 0.5; a following 0 gives v
    // = -0.5 and output 0.5 * -0.5 + 1 = 0.75.
    for (uint32_t n = 0; n < count; n += 4) {
      const f32x4 stored = simd::load(w + n);
      const f32x4 v = simd::fnmadd(g, stored, simd::load(data + n));
      simd::store(data + n, simd::fmadd(g, v, stored));
      simd::store(w + n, v);
    }
    position = position + 1 == length ? 0 : position + 1;
    first += length;
  }
}

// Adds the group's four bands of y to an interleaved slot, bands below end only.
[[gnu::always_inline]] inline void add_to_slot(zyl_cplx* out, uint32_t group, uint32_t end, Cx y) {
  const uint32_t b0 = 4 * group;
  float* p = reinterpret_cast<float*>(out + b0);
  if (b0 + 4 <= end) {
    f32x4 lo, hi;
    simd::interleave(y.re, y.im, lo, hi);
    simd::store(p, simd::add(simd::load(p), lo));
    simd::store(p + 4, simd::add(simd::load(p + 4), hi));
    return;
  }
  // The last group may be partly filled: with end 77, group 19 starts at band 76 and adds that
  // band alone, where the vector path would write past the end.
  alignas(16) float v[8];
  store_cx(v, y);
  for (uint32_t k = 0; b0 + k < end; ++k) {
    p[2 * k] += v[k];
    p[2 * k + 1] += v[4 + k];
  }
}

// A NaN or Inf in one lane survives the sum, as Inf plus -Inf is NaN. This relies on IEEE
// arithmetic and fails if the compiler may assume finite math.
bool finite(f32x4 v) {
  alignas(16) float lanes[4];
  simd::store(lanes, v);
  return std::isfinite(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// A NaN or Inf would circulate in the lines for good: the tail restarts.
void clear_tail(bf1_fdn_state* s, const kestrin_room_tuning* room, uint32_t groups) {
  std::memset(s->lines->buffer, 0, s->lines->length * s->lines->stride);
  // Follows the packing process_block uses: 128 bytes per group with four inputs, 32 with one,
  // where buffers laid out for a single line end sooner.
  const uint64_t used = (room->input_mode >= 0.5f ? kGroupFloats : kLineFloats) * sizeof(float) * groups;
  for (uint32_t i = 0; i < s->allpass_total; ++i) std::memset(s->allpass->slot_buffers[i], 0, used);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_delay_query_memory(uint64_t stride, uint32_t n) { return n * stride + 86; }

// Header and slots share the one block, which needs the size the query returns. n has to be at
// least 1, since slot_back takes a remainder by the length.
delay* VEK_CPDP_PVT_delay_init(int32_t stride, uint32_t n, void* memory) {
  auto* ring = vek::device::align_up<delay>(memory, 32);
  ring->length = n;
  ring->position = 0;
  ring->stride = static_cast<uint64_t>(stride);
  ring->buffer = vek::device::align_up<uint8_t>(reinterpret_cast<std::byte*>(ring) + sizeof *ring, 32);
  std::memset(ring->buffer, 0, n * ring->stride);
  return ring;
}

uint8_t* VEK_CPDP_PVT_delay_get_write_ptr(delay* ring) { return ring->buffer + ring->position * ring->stride; }

// Returns the slot that was current, then moves on; afterwards a read distance of 1 names that
// same slot.
uint8_t* VEK_CPDP_PVT_delay_write(delay* ring) {
  uint8_t* slot = VEK_CPDP_PVT_delay_get_write_ptr(ring);
  ring->position = ring->position + 1 == ring->length ? 0 : ring->position + 1;
  return slot;
}

uint8_t* VEK_CPDP_PVT_delay_read(delay* ring, uint32_t d) {
  return reinterpret_cast<uint8_t*>(slot_back(ring, d));
}

// The OR with 31 leaves slack for alignment: 5 bands give 64 | 31 = 95, against the 64 bytes init
// uses per line. Each slot also needs a 4-byte position and an 8-byte pointer.
uint64_t VEK_CPDP_PVT_cx_allpass_query_memory(uint32_t slots, uint32_t bands, int32_t lines) {
  const uint64_t per_line = ((2ull * bands + 6) * 4) | 31;
  return per_line * (static_cast<uint64_t>(lines) * slots) + 12ull * slots + 109;
}

// lines sets the size of a slot, so it has to be 4 if process_4 will run on the bank; process
// needs only 1.
cx_allpass* VEK_CPDP_PVT_cx_allpass_init(uint32_t slots, uint32_t bands, uint32_t lines, void* memory) {
  auto* bank = vek::device::align_up<cx_allpass>(memory, 32);
  bank->positions = vek::device::align_up<uint32_t>(bank + 1, 4);
  bank->slot_buffers = vek::device::align_up<uint8_t*>(bank->positions + slots, 8);
  const uint64_t bytes = 32ull * lines * groups_of(bands);
  auto* buffers = vek::device::align_up<uint8_t>(bank->slot_buffers + slots, 32);
  std::memset(bank->positions, 0, slots * sizeof(uint32_t));
  std::memset(buffers, 0, slots * bytes);
  for (uint32_t i = 0; i < slots; ++i) bank->slot_buffers[i] = buffers + i * bytes;
  return bank;
}

void VEK_CPDP_PVT_cx_allpass_process(cx_allpass* bank, const kestrin_room_tuning* room, uint32_t bands,
                                     float* data) {
  allpass_run(bank, room, data, kLineFloats * groups_of(bands));
}

void VEK_CPDP_PVT_cx_allpass_process_4(cx_allpass* bank, const kestrin_room_tuning* room, uint32_t bands,
                                       const float* in, float* out) {
  const uint32_t count = kGroupFloats * groups_of(bands);
  std::memmove(out, in, count * sizeof(float));
  allpass_run(bank, room, out, count);
}

const char* VEK_CPDP_PVT_bf1_fdn_get_version(void) { return "1.2.0"; }

uint64_t VEK_CPDP_PVT_bf1_fdn_query_memory(const kestrin_fdn_dims* d) {
  const uint64_t stride = stride_of(d->bands);
  return kStateReserve +
         VEK_CPDP_PVT_cx_allpass_query_memory(d->allpass_total, d->bands, static_cast<int32_t>(d->lines_in)) +
         VEK_CPDP_PVT_delay_query_memory(stride, d->input_slots) +
         VEK_CPDP_PVT_delay_query_memory(stride, d->delay_slots);
}

// Takes the same dimensions as the query, since parts are placed by the sizes the queries return.
// A line delay can reach delay_slots at most; a longer one wraps round to a newer slot.
bf1_fdn_state* VEK_CPDP_PVT_bf1_fdn_init(const kestrin_fdn_dims* d, void* memory) {
  auto* base = static_cast<std::byte*>(memory);
  auto* s = vek::device::align_up<bf1_fdn_state>(base, 32);
  const auto stride = static_cast<int32_t>(stride_of(d->bands));
  // Each part lays itself out inside the reserve its own query counts.
  std::byte* at = base + kStateReserve;
  s->allpass = VEK_CPDP_PVT_cx_allpass_init(d->allpass_total, d->bands, d->lines_in, at);
  at += VEK_CPDP_PVT_cx_allpass_query_memory(d->allpass_total, d->bands, static_cast<int32_t>(d->lines_in));
  s->input = VEK_CPDP_PVT_delay_init(stride, d->input_slots, at);
  at += VEK_CPDP_PVT_delay_query_memory(static_cast<uint64_t>(stride), d->input_slots);
  s->lines = VEK_CPDP_PVT_delay_init(stride, d->delay_slots, at);
  s->allpass_total = d->allpass_total;
  s->input_slots = d->input_slots;
  s->delay_slots = d->delay_slots;
  s->bands = d->bands;
  s->taps_enabled = 1;
  return s;
}

// Fill this slot before each process_block call, which reads it and then moves the ring on.
float* VEK_CPDP_PVT_bf1_fdn_get_write_pointer(bf1_fdn_state* s) {
  return reinterpret_cast<float*>(VEK_CPDP_PVT_delay_get_write_ptr(s->input));
}

void VEK_CPDP_PVT_bf1_fdn_process_block(bf1_fdn_state* s, const kestrin_room_tuning* room, zyl_cplx* out_left,
                                        zyl_cplx* out_right) {
  const uint32_t bands = std::min(room->bands, kMaxBands);
  const uint32_t groups = groups_of(bands);
  const float* x = reinterpret_cast<const float*>(VEK_CPDP_PVT_delay_get_write_ptr(s->input));
  delay* ring = s->lines;

  // Diffusion: the four line inputs t; with one input they share one line.
  alignas(32) float t[kMaxGroups * kGroupFloats];
  uint32_t t_group = kGroupFloats, t_line = kLineFloats;
  if (room->input_mode >= 0.5f) {
    VEK_CPDP_PVT_cx_allpass_process_4(s->allpass, room, bands, x, t);
  } else {
    const f32x4 k = simd::splat(kMonoInput);
    for (uint32_t g = 0; g < groups; ++g) store_cx(t + g * kLineFloats, scale(load_cx(x + g * kGroupFloats), k));
    VEK_CPDP_PVT_cx_allpass_process(s->allpass, room, bands, t);
    t_group = kLineFloats;
    t_line = 0;
  }

  // Feedback and write: every read of a group precedes its write, so a line
  // delay equal to the length reads the slot about to be overwritten.
  if (bands != 0) {
    const float* taps[kLines];
    // The ring has not moved yet, so a line delay of 1 reaches the slot written last time. The
    // output reads below follow the move and add 1, so a delay of 0 there names the slot just
    // written.
    for (uint32_t k = 0; k < kLines; ++k) taps[k] = slot_back(ring, room->line_delays[k]);
    auto* slot = reinterpret_cast<float*>(VEK_CPDP_PVT_delay_get_write_ptr(ring));
    const Matrix4 feedback(room->feedback);
    f32x4 non_finite = simd::zero();  // stays 0 unless a written value is NaN or Inf
    for (uint32_t g = 0; g < groups; ++g) {
      Cx line[kLines];
      for (uint32_t k = 0; k < kLines; ++k) line[k] = load_cx(taps[k] + g * kGroupFloats + k * kLineFloats);
      for (uint32_t j = 0; j < kLines; ++j) {
        Cx acc = load_cx(t + g * t_group + j * t_line);
        // The source line comes first in this matrix: m[4 * k + j] takes line k into line j. The
        // tap mixes below are indexed the other way, 4 * j + k.
        for (uint32_t k = 0; k < kLines; ++k) acc = scale_add(acc, feedback.m[4 * k + j], line[k]);
        const Cx gain = load_cx(room->line_gains + g * kGroupFloats + j * kLineFloats);
        const Cx written = cmul(acc, gain);
        store_cx(slot + g * kGroupFloats + j * kLineFloats, written);
        // A finite sum times 0 adds 0, while NaN or Inf times 0 is NaN and stays in the total, so
        // one test after the loop covers the whole slot.
        non_finite = simd::add(non_finite, simd::mul(simd::add(written.re, written.im), simd::zero()));
      }
    }
    // This has to come before the output stage, so that its reads from the ring find zeros and not
    // the bad values.
    if (!finite(non_finite)) clear_tail(s, room, groups);
  }
  // Both rings move even with no bands, so the delays keep step with the time slots.
  VEK_CPDP_PVT_delay_write(ring);
  VEK_CPDP_PVT_delay_write(s->input);
  if (bands == 0) return;

  const float* out_slot = slot_back(ring, 1 + room->output_tap);
  const bool taps_on = s->taps_enabled != 0 && room->tap_count != 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const f32x4 zero = simd::zero();
    Cx a[kLines] = {{zero, zero}, {zero, zero}, {zero, zero}, {zero, zero}};
    for (uint32_t tap = 0; taps_on && tap < room->tap_count; ++tap) {
      const float* src = slot_back(ring, 1 + room->tap_delays[tap]) + g * kGroupFloats;
      const Matrix4 mix(room->tap_mixes + 16 * tap);
      // The table is spaced for kMaxGroups whatever the band count: tap 2, group 3 starts at 2 *
      // 160 + 3 * 8 = 344.
      const Cx gain = load_cx(room->tap_gains + tap * kMaxGroups * kLineFloats + g * kLineFloats);
      Cx line[kLines];
      for (uint32_t k = 0; k < kLines; ++k) line[k] = load_cx(src + k * kLineFloats);
      for (uint32_t j = 0; j < kLines; ++j) {
        Cx m = {zero, zero};
        for (uint32_t k = 0; k < kLines; ++k) m = scale_add(m, mix.m[4 * j + k], line[k]);
        a[j] = cadd(a[j], cmul(gain, m));
      }
    }
    Cx left = {zero, zero}, right = {zero, zero};
    for (uint32_t j = 0; j < kLines; ++j) {
      const f32x4 level = simd::load(room->line_output_gains + g * kLines * 4 + j * 4);
      const Cx y = cadd(a[j], scale(load_cx(out_slot + g * kGroupFloats + j * kLineFloats), level));
      const float* c = room->output_coefs + g * 2 * kGroupFloats + 2 * j * kLineFloats;
      left = cadd(left, cmul(load_cx(c), y));
      right = cadd(right, cmul(load_cx(c + kLineFloats), y));
    }
    // The tail is added to what the output slots already hold, so the caller has to set them
    // beforehand.
    add_to_slot(out_left, g, bands, left);
    add_to_slot(out_right, g, bands, right);
  }
}

void VEK_CPDP_PVT_bf1_fdn_process(bf1_fdn_state* s, const kestrin_room_tuning* room, clvec_buffer* buf) {
  // The flag is not set again here, so later buffers with more channels also run without taps.
  if (buf->channels == 3) s->taps_enabled = 0;
  // Has to precede the unsigned subtraction below, which would wrap for fewer than two channels.
  if (buf->channels < 2) return;
  const uint32_t inputs = std::min(buf->channels - 2, kLines);
  const uint32_t bands = std::min({room->bands, kMaxBands, buf->bands});
  for (uint32_t slot = 0; slot < buf->slots; ++slot) {
    float* in = VEK_CPDP_PVT_bf1_fdn_get_write_pointer(s);
    // Lines without a channel and lanes past the last band would otherwise keep data from an
    // earlier lap of the ring.
    std::memset(in, 0, s->input->stride);
    for (uint32_t line = 0; line < inputs; ++line) {
      const zyl_cplx* src = buf->channel_table[2 + line][slot];
      for (uint32_t b = 0; b < bands; ++b) {
        float* group = in + (b / 4) * kGroupFloats + line * kLineFloats;
        group[b % 4] = src[b].re;
        group[4 + b % 4] = src[b].im;
      }
    }
    VEK_CPDP_PVT_bf1_fdn_process_block(s, room, buf->channel_table[0][slot], buf->channel_table[1][slot]);
  }
}

}  // extern "C"
