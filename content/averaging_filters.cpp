// Running-window filters: exact moving average, moving sum, frame delay and
// scalar moving average, each over a ring of L entries in caller memory.
#include "vek/averaging_filters.h"

#include <cstddef>
#include <cstring>

#include "align.h"

namespace {

constexpr uint32_t kRow = VEK_ZYL_ROW;
constexpr size_t kRowBytes = kRow * sizeof(float);

// Wraps without a division; with a length of 1 the position stays at 0.
uint32_t next_position(uint32_t p, uint32_t length) { return p + 1 < length ? p + 1 : 0; }

// Rows at the first 32-byte boundary, tags at the boundary after 80 L + 31.
template <class Filter>
void place_rows(Filter* f, float** rows, uint32_t length, void* memory) {
  *rows = vek::content::align_up<float>(memory, 32);
  // The rows start at most 31 bytes into the memory, so adding 31 before aligning keeps the tags
  // clear of them wherever the memory begins. For L = 3 and memory on a 32-byte boundary, the rows
  // take bytes 0 to 239 and the tags start at 288. Rows, tags and both paddings fit in 84 L + 62
  // bytes.
  f->tags = vek::content::align_up<uint32_t>(static_cast<std::byte*>(memory) + kRowBytes * length + 31, 32);
}

}  // namespace

extern "C" {

// The history is kept by pointer and cleared here, so it must hold length rows and outlive the
// filter; length must be at least 1.
void VEK_CPDP_PVT_zyl_ex_avg_filter_init(zyl_ex_avg_filter* filter, uint32_t length, float* history) {
  filter->length = length;
  filter->history = history;
  filter->inverse_length = 1.0f / static_cast<float>(length);
  VEK_CPDP_PVT_zyl_ex_avg_filter_clear(filter);
}

void VEK_CPDP_PVT_zyl_ex_avg_filter_clear(zyl_ex_avg_filter* filter) {
  std::memset(filter->accumulator, 0, sizeof filter->accumulator);
  std::memset(filter->sum, 0, sizeof filter->sum);
  std::memset(filter->output, 0, sizeof filter->output);
  filter->position = 0;
  std::memset(filter->history, 0, kRowBytes * filter->length);
}

const float* VEK_CPDP_PVT_zyl_ex_avg_filter_run(zyl_ex_avg_filter* filter, const float in[VEK_ZYL_ROW]) {
  // The product of two floats is exact in a double, so a row leaving the window subtracts
  // precisely what it added on entry.
  const double scale = static_cast<double>(filter->inverse_length);
  float* h = filter->history + static_cast<size_t>(filter->position) * kRow;
  // The accumulator gathers this pass alone, while the sum also carries what remains of the
  // previous pass. With L = 4 and a constant input of 1 after a clear, the outputs are 0.25, 0.5,
  // 0.75 and 1.
  if (filter->position + 1 < filter->length) {
    for (uint32_t i = 0; i < kRow; ++i) {
      const double y = static_cast<double>(in[i]) * scale;
      filter->sum[i] += y - static_cast<double>(h[i]) * scale;
      filter->accumulator[i] += y;
      filter->output[i] = static_cast<float>(filter->sum[i]);
    }
    ++filter->position;
  } else {
    // The last slot of a pass: the sum becomes the exact mean of the pass.
    for (uint32_t i = 0; i < kRow; ++i) {
      filter->sum[i] = filter->accumulator[i] + static_cast<double>(in[i]) * scale;
      filter->accumulator[i] = 0.0;
      filter->output[i] = static_cast<float>(filter->sum[i]);
    }
    filter->position = 0;
  }
  // The slot is overwritten last because the loop above still needs the row that is leaving.
  std::memcpy(h, in, kRowBytes);
  return filter->output;
}

void VEK_CPDP_PVT_zyl_shift_ex_avg_filter_init(zyl_shift_ex_avg_filter* filter, uint32_t length, void* memory) {
  filter->length = length;
  filter->spare = 0;
  filter->inverse_length = 1.0 / static_cast<double>(length);
  place_rows(filter, &filter->history, length, memory);
  // Clearing writes through the row and tag pointers, so it has to follow their placement.
  VEK_CPDP_PVT_zyl_shift_ex_avg_filter_clear(filter);
}

void VEK_CPDP_PVT_zyl_shift_ex_avg_filter_clear(zyl_shift_ex_avg_filter* filter) {
  std::memset(filter->work, 0, sizeof filter->work);
  filter->position = 0;
  std::memset(filter->history, 0, kRowBytes * filter->length);
  std::memset(filter->tags, 0, sizeof(uint32_t) * filter->length);
}

int32_t VEK_CPDP_PVT_zyl_shift_ex_avg_filter_run(zyl_shift_ex_avg_filter* filter, float out[VEK_ZYL_ROW],
                                                 const float in[VEK_ZYL_ROW]) {
  // The input is stored before any output is written, so out may be the same array as in.
  std::memcpy(filter->history + static_cast<size_t>(filter->position) * kRow, in, kRowBytes);
  for (uint32_t i = 0; i < kRow; ++i) {
    float s = filter->history[i];
    // The window is added afresh on each call, so no rounding error carries over; the result is
    // the plain sum, not divided by the length.
    for (uint32_t r = 1; r < filter->length; ++r) s += filter->history[static_cast<size_t>(r) * kRow + i];
    out[i] = s;
  }
  filter->position = next_position(filter->position, filter->length);
  return 0;
}

void VEK_CPDP_PVT_zyl_ex_delay_init(zyl_ex_delay* delay, uint32_t length, void* memory) {
  delay->length = length;
  delay->position = 0;
  place_rows(delay, &delay->rows, length, memory);
  VEK_CPDP_PVT_zyl_ex_delay_clear(delay);
}

// The position may stay where it is: with every slot zeroed, the delay is length calls from any
// starting slot.
void VEK_CPDP_PVT_zyl_ex_delay_clear(zyl_ex_delay* delay) {
  std::memset(delay->rows, 0, kRowBytes * delay->length);
  std::memset(delay->tags, 0, sizeof(uint32_t) * delay->length);
}

uint32_t VEK_CPDP_PVT_zyl_ex_delay_run(zyl_ex_delay* delay, float out[VEK_ZYL_ROW], const float in[VEK_ZYL_ROW],
                                       uint32_t tag) {
  float* row = delay->rows + static_cast<size_t>(delay->position) * kRow;
  // The old row must leave before the new one takes its slot, so out and in must not overlap. With
  // L = 2, the first two calls after a clear give zeros and tag 0, and the third gives the first
  // call's row and tag.
  std::memcpy(out, row, kRowBytes);
  std::memcpy(row, in, kRowBytes);
  const uint32_t leaving = delay->tags[delay->position];
  delay->tags[delay->position] = tag;
  delay->position = next_position(delay->position, delay->length);
  return leaving;
}

void VEK_CPDP_PVT_zyl_scalar_avg_filter_init(zyl_scalar_avg_filter* filter, uint32_t length, float* history) {
  filter->length = length;
  filter->history = history;
  filter->inverse_length = 1.0f / static_cast<float>(length);
  VEK_CPDP_PVT_zyl_scalar_avg_filter_clear(filter);
}

void VEK_CPDP_PVT_zyl_scalar_avg_filter_clear(zyl_scalar_avg_filter* filter) {
  filter->position = 0;
  filter->accumulator = 0.0f;
  filter->sum = 0.0f;
  std::memset(filter->history, 0, sizeof(float) * filter->length);
}

float VEK_CPDP_PVT_zyl_scalar_avg_filter_run(zyl_scalar_avg_filter* filter, float x) {
  const float y = x * filter->inverse_length;
  const uint32_t p = filter->position;
  if (p + 1 >= filter->length) {
    filter->sum = filter->accumulator + y;
    filter->accumulator = 0.0f;
    filter->position = 0;
  } else {
    filter->accumulator += y;
    // This ring holds scaled values, so the leaving one is subtracted as stored. With L = 2 and
    // inputs 1, 3, 5, the sum goes 0.5, 2, then 2 + 2.5 - 0.5 = 4, the mean of 3 and 5.
    filter->sum += y - filter->history[p];
    filter->position = p + 1;
  }
  filter->history[p] = y;
  return filter->sum;
}

}  // extern "C"
