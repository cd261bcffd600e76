// Logging of the effect layer. Errors and warnings are always written; any
// other message has a level from 1 to 4 and is written only while the system
// property "persist.vendor.movra.loglevel" (read before every message, 2 when
// unset or not a number) is at least that level. Levels map to priorities:
// 1 INFO, 2 DEBUG, 3 and 4 VERBOSE. Tags are "Zyl" and the class name.
#ifndef SWVEK_EFFECT_EFFECT_LOG_H
#define SWVEK_EFFECT_EFFECT_LOG_H

namespace movra {

inline constexpr char kLogLevelProperty[] = "persist.vendor.movra.loglevel";
inline constexpr int kDefaultLogLevel = 2;

// The level of a message known only by its priority.
inline constexpr int kLogInfo = 1;
inline constexpr int kLogDebug = 2;
inline constexpr int kLogVerbose = 3;

// The property's current value, for work done only "when the log level is at
// least N".
int currentLogLevel();
inline bool logLevelAtLeast(int level) { return currentLogLevel() >= level; }

void logAtLevel(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logWarning(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace movra

#endif  // SWVEK_EFFECT_EFFECT_LOG_H
