/*
 * Moves the cursor after comparing n with remaining(), since position + n could wrap.
 */
#include "vekparamstorage/ParserBuffer.h"

namespace movra {

bool ParserBuffer::skip(uint64_t n) {
  if (n > remaining()) return false;
  position += n;
  return true;
}

}  // namespace movra
