// A bounded cursor over a caller's buffer. Every access to framework or
// service bytes is reserved with skip() first, so nothing is read or written
// outside [data, data + size).
#pragma once

#include <cstdint>

namespace movra {

#pragma GCC visibility push(default)

struct ParserBuffer {
  uint8_t* data;
  uint64_t size;      // 0 when data is null
  uint64_t position;  // bytes reserved so far

  ParserBuffer(void* buffer, uint64_t bytes)
      : data(static_cast<uint8_t*>(buffer)), size(buffer != nullptr ? bytes : 0), position(0) {}

  uint64_t remaining() const { return size - position; }

  // Reserves the next n bytes: true and position += n when n bytes remain,
  // false with nothing moved otherwise.
  bool skip(uint64_t n);
};

#pragma GCC visibility pop

}  // namespace movra
