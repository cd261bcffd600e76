/* Logging: priorities and the print, vprint and assert calls.
 *
 * Each message becomes one line "<P>/<tag>: <text>" on stderr (P is the
 * priority's letter), or a record of a LogCapture (log/log_capture.h) while a
 * test holds one. A message longer than LOG_MESSAGE_MAX bytes is cut there. */
#ifndef LOG_LOG_H
#define LOG_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT
} android_LogPriority;

/* Longest message text in bytes; the rest of a longer message is dropped. */
#define LOG_MESSAGE_MAX 1023

#pragma GCC visibility push(default)

/* Logs one message; answers the number of text bytes logged. */
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* Logs the message at ANDROID_LOG_FATAL to stderr (and to a capture when one
 * is held), then aborts. With a null fmt the message names the condition. */
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* LOG_LOG_H */
