// Delay line of typed elements, and its complex band vector type.
#include "vek/delay_line.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "vek/zyl_dsp.h"

// Keeps a ring of slots inside memory the caller supplies, where a slot holds one component for
// each entry of a type list. Init lays out the slot tables and components; writing fills the slot
// at position and moves on, so position then names the oldest slot, which is where peeking starts.
// The type list isn't stored in the line, so the same list must accompany each call. Size, copy,
// reset and initialize callbacks let a component hold internal pointers, as the clvec type does.
static_assert(sizeof(delay_line_element_type) == 56, "the element type record is 56 bytes");

namespace {

// A list ends at the first entry with neither a size callback nor a fixed size, so a zero-byte
// component can't appear in it.
bool is_end(const delay_line_element_type& t) { return t.size == nullptr && t.fixed_size == 0; }

uint32_t type_count(const delay_line_element_type* types) {
  uint32_t n = 0;
  while (!is_end(types[n])) ++n;
  return n;
}

uint64_t component_bytes(const delay_line_element_type& t) {
  return t.size != nullptr ? t.size(t.context) : t.fixed_size;
}

// Rounds up to a power of two; the mask fails for other values. With a = 8, address 37 becomes 40
// and 40 stays.
std::byte* align(std::byte* p, uint64_t a) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<std::byte*>((v + (a - 1)) & ~static_cast<uintptr_t>(a - 1));
}

// Walks one slot's components in type order, taking one variadic pointer per type.
template <class F>
void each_type(const delay_line_element_type* types, void** components, va_list args, F f) {
  // Reads each argument as void*, so callers must pass real pointers, one per type; a bare 0 is an
  // int and has the wrong type here.
  for (uint32_t t = 0; !is_end(types[t]); ++t) f(types[t], components[t], va_arg(args, void*));
}

void advance(delay_line* line) {
  if (++line->position >= line->length) line->position = 0;
}

// Upper bound for one vector plus its worst padding to 32 bytes. For length 80 the data takes 640
// bytes, and 664 | 31 gives 671, which is 640 + 31.
uint64_t vector_stride(const delay_line_clvec_shape& s) { return ((2ull * s.length + 6) * 4) | 31u; }

// The clvec record needs 32-byte alignment of its array and vectors; the
// component is placed with 8-byte alignment, the slack is in its size.
zyl_cplx* vector_at(const void* component, uint32_t i) { return delay_line_clvec_vectors(component)[i]; }

void peek_slot(delay_line* line, const delay_line_element_type* types, uint32_t slot, va_list args) {
  each_type(types, line->elements[slot], args, [](const delay_line_element_type&, void* c, void* out) {
    // A null out pointer skips that component, yet its argument is still consumed, so later types
    // stay matched.
    if (out != nullptr) *static_cast<void**>(out) = c;
  });
}

}  // namespace

extern "C" {

// Charges each region its largest possible alignment loss, so the total holds wherever memory
// starts. A 726-byte component with alignment 8 counts as 733 bytes per slot.
uint64_t VEK_CPDP_PVT_delay_line_query_memory(const delay_line_element_type* types, uint32_t length) {
  const uint32_t n = type_count(types);
  uint64_t per_slot = 0;
  for (uint32_t t = 0; t < n; ++t) per_slot += component_bytes(types[t]) + types[t].alignment - 1;
  return 47 + length * per_slot + 8ull * length + (8ull * n + 7) * length + 7;
}

delay_line* VEK_CPDP_PVT_delay_line_init(const delay_line_element_type* types, uint32_t length, void* memory) {
  const uint32_t n = type_count(types);
  auto* line = reinterpret_cast<delay_line*>(align(static_cast<std::byte*>(memory), 32));
  std::byte* cursor = align(reinterpret_cast<std::byte*>(line) + sizeof *line, 8);
  line->elements = reinterpret_cast<void***>(cursor);
  cursor += 8ull * length;
  for (uint32_t slot = 0; slot < length; ++slot) {
    cursor = align(cursor, 8);
    auto** components = reinterpret_cast<void**>(cursor);
    line->elements[slot] = components;
    cursor += 8ull * n;
    for (uint32_t t = 0; t < n; ++t) {
      cursor = align(cursor, types[t].alignment);
      components[t] = cursor;
      // Without an initialize callback the component keeps whatever bytes memory held; nothing is
      // zeroed here.
      if (types[t].initialize != nullptr) types[t].initialize(types[t].context, cursor);
      cursor += component_bytes(types[t]);
    }
  }
  line->length = length;
  line->position = 0;
  return line;
}

// The length may be shorter than at init but not longer, since slot tables exist only for the
// initial count.
void VEK_CPDP_PVT_delay_line_reset(delay_line* line, const delay_line_element_type* types, uint32_t length, ...) {
  line->length = length;
  line->position = 0;
  va_list args;
  va_start(args, length);
  for (uint32_t slot = 0; slot < length; ++slot) {
    va_list fills;
    // Walking the types uses up the argument list, so every slot starts from a fresh copy and gets
    // the same fills.
    va_copy(fills, args);
    each_type(types, line->elements[slot], fills, [](const delay_line_element_type& t, void* c, const void* fill) {
      // The reset callback comes first and also receives a null fill; zeroing on null applies only
      // to types without one.
      if (t.reset != nullptr)
        t.reset(t.context, fill, c);
      else if (fill == nullptr)
        std::memset(c, 0, component_bytes(t));
      else if (t.copy != nullptr)
        t.copy(t.context, fill, c);
      else
        std::memcpy(c, fill, component_bytes(t));
    });
    va_end(fills);
  }
  va_end(args);
}

void VEK_CPDP_PVT_delay_line_write(delay_line* line, const delay_line_element_type* types, ...) {
  va_list args;
  va_start(args, types);
  each_type(types, line->elements[line->position], args,
            [](const delay_line_element_type& t, void* c, const void* value) {
              if (t.copy != nullptr)
                t.copy(t.context, value, c);
              else
                std::memcpy(c, value, component_bytes(t));
            });
  va_end(args);
  advance(line);
}

// Hands out the slot's component pointers and advances at once, so the caller fills them
// afterwards. They still show the old contents, and unlike peeking, no out pointer may be null.
void VEK_CPDP_PVT_delay_line_write_indirect(delay_line* line, const delay_line_element_type* types, ...) {
  va_list args;
  va_start(args, types);
  each_type(types, line->elements[line->position], args,
            [](const delay_line_element_type&, void* c, void* out) { *static_cast<void**>(out) = c; });
  va_end(args);
  advance(line);
}

void VEK_CPDP_PVT_delay_line_peek_indirect(delay_line* line, const delay_line_element_type* types, ...) {
  va_list args;
  va_start(args, types);
  peek_slot(line, types, line->position % line->length, args);
  va_end(args);
}

void VEK_CPDP_PVT_delay_line_peek_indirect_offset(delay_line* line, const delay_line_element_type* types,
                                                  uint32_t offset, ...) {
  va_list args;
  va_start(args, offset);
  // Offset 0 is the oldest slot and length - 1 the newest. With length 4 and position 3, offset 2
  // gives slot 1. The 64-bit sum keeps a large offset from wrapping before the modulo.
  peek_slot(line, types, static_cast<uint32_t>((uint64_t{line->position} + offset) % line->length), args);
  va_end(args);
}

uint64_t VEK_CPDP_PVT_delay_line_clvec_size_query(const void* context) {
  const auto& s = *static_cast<const delay_line_clvec_shape*>(context);
  return (vector_stride(s) + 8) * s.count_max + 47;
}

void VEK_CPDP_PVT_delay_line_clvec_initialize(const void* context, void* component) {
  const auto& s = *static_cast<const delay_line_clvec_shape*>(context);
  zyl_cplx** vectors = delay_line_clvec_vectors(component);
  *delay_line_clvec_count(component, &s) = 0;
  // The vectors start behind the pointer array and the 32-bit count, each moved up to a 32-byte
  // boundary.
  auto* cursor = reinterpret_cast<std::byte*>(vectors + s.count_max) + sizeof(uint32_t);
  for (uint32_t i = 0; i < s.count_max; ++i) {
    cursor = align(cursor, 32);
    vectors[i] = reinterpret_cast<zyl_cplx*>(cursor);
    cursor += sizeof(zyl_cplx) * s.length;
  }
}

// Copies values into the vectors dst already owns; a plain memcpy would make dst point into src.
// The count must fit dst's count_max, and vectors beyond it keep their old values.
void VEK_CPDP_PVT_delay_line_clvec_copy(const void* context, const void* src, void* dst) {
  const auto& s = *static_cast<const delay_line_clvec_shape*>(context);
  const uint32_t count = *delay_line_clvec_count(src, &s);
  *delay_line_clvec_count(dst, &s) = count;
  for (uint32_t i = 0; i < count; ++i) {
    zyl_cplx* to = vector_at(dst, i);
    const zyl_cplx* from = vector_at(src, i);
    const bool aligned = ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) & 31u) == 0;
    if (aligned && s.length % 4 == 0)
      ZYL_CLcopyCLU_strict(to, from, s.length);
    else
      zyl_CLcopyCLU_flex(to, from, s.length);
  }
}

// Takes only the count from fill, never its values: that many vectors of dst become zero.
void VEK_CPDP_PVT_delay_line_clvec_reset(const void* context, const void* fill, void* dst) {
  const auto& s = *static_cast<const delay_line_clvec_shape*>(context);
  const uint32_t count = *delay_line_clvec_count(fill, &s);
  *delay_line_clvec_count(dst, &s) = count;
  for (uint32_t i = 0; i < count; ++i) zyl_CLzeroCLU_flex(vector_at(dst, i), s.length);
}

const delay_line_clvec_shape VEK_CPDP_PVT_DELAY_LINE_CLVEC_SHAPE = {1, 80};

// The one vector of 80 band values that every height line slot holds.
constexpr delay_line_element_type kClvecType = {
    &VEK_CPDP_PVT_DELAY_LINE_CLVEC_SHAPE,       VEK_CPDP_PVT_delay_line_clvec_size_query, 0, 8,
    VEK_CPDP_PVT_delay_line_clvec_initialize, VEK_CPDP_PVT_delay_line_clvec_copy,     VEK_CPDP_PVT_delay_line_clvec_reset};
// Null size and zero fixed size make this the terminator that the type walks stop at.
constexpr delay_line_element_type kEndType = {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr};

const delay_line_element_type VEK_CPDP_PVT_A_HP_HEIGHT_ALLPASS_TYPES[2] = {kClvecType, kEndType};
const delay_line_element_type VEK_CPDP_PVT_A_HP_HEIGHT_REVERB_TYPES[2] = {kClvecType, kEndType};

}  // extern "C"
