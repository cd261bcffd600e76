/*
 * Formats the container's name, the index and the size into a fatal log line, then aborts.
 */
#include "utils/ContainerChecks.h"

#include "log/log.h"

namespace android {

void containerIndexFatal(const char* container, size_t index, size_t size) {
  __android_log_assert("index < size", "libutils", "%s: index %zu out of range (size %zu)",
                       container, index, size);
}

}  // namespace android
