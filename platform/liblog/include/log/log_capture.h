// Test hook of liblog: while a LogCapture exists, every log message is recorded
// in it instead of being written to stderr. Captures nest; the newest one
// records. All members are safe to call while other threads log.
#ifndef LOG_LOG_CAPTURE_H
#define LOG_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace android {

struct LogRecord {
  int priority;  // android_LogPriority
  std::string tag;
  std::string text;
};

class __attribute__((visibility("default"))) LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;  // in the order logged
  // Whether a record has exactly this priority, tag and text. Allocates
  // nothing, so that a dying process can still ask.
  bool contains(int priority, const char* tag, const char* text) const;
  void clear();

 private:
  friend void deliverLogLine(int priority, const char* tag, const char* text, bool alwaysStderr);
  LogCapture* mPrevious;
  std::vector<LogRecord> mRecords;
};

}  // namespace android

#endif  // LOG_LOG_CAPTURE_H
