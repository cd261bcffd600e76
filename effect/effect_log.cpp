/*
 * Passes printf-style messages to the Android log. The level property is looked up again for each
 * levelled message, so a changed value applies to the next one.
 */
#include "effect_log.h"

#include <cstdarg>

#include "cutils/properties.h"
#include "log/log.h"

namespace movra {

int currentLogLevel() { return property_get_int32(kLogLevelProperty, kDefaultLogLevel); }

void logAtLevel(int level, const char* tag, const char* format, ...) {
  // Returning here skips the formatting, though the caller has already evaluated the arguments.
  if (currentLogLevel() < level) return;
  // Levels below 1 also become INFO.
  const int priority = level <= kLogInfo    ? ANDROID_LOG_INFO
                       : level == kLogDebug ? ANDROID_LOG_DEBUG
                                            : ANDROID_LOG_VERBOSE;
  va_list args;
  va_start(args, format);
  __android_log_vprint(priority, tag, format, args);
  va_end(args);
}

void logWarning(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_WARN, tag, format, args);
  va_end(args);
}

void logError(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_ERROR, tag, format, args);
  va_end(args);
}

}  // namespace movra
