#include "log/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/log_capture.h"

namespace android {
namespace {

// One lock orders the lines of all threads and guards the capture chain.
std::mutex& logMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: threads may log during exit
  return *mutex;
}
LogCapture* gCapture = nullptr;

struct Message {
  char text[LOG_MESSAGE_MAX + 1];
  int length;
};

Message formatMessage(const char* fmt, va_list ap) {
  Message message;
  const int wanted = std::vsnprintf(message.text, sizeof message.text, fmt, ap);
  if (wanted < 0) {
    message.text[0] = '\0';
    message.length = 0;
  } else {
    message.length = wanted > LOG_MESSAGE_MAX ? LOG_MESSAGE_MAX : wanted;
  }
  return message;
}

char priorityLetter(int priority) {
  static const char kLetters[] = "??VDIWEFS";
  return priority >= 0 && priority <= ANDROID_LOG_SILENT ? kLetters[priority] : '?';
}

}  // namespace

// Writes one message to the newest capture, or to stderr when there is none or
// `alwaysStderr` is set (then to both).
void deliverLogLine(int priority, const char* tag, const char* text, bool alwaysStderr) {
  if (tag == nullptr) tag = "";
  std::lock_guard<std::mutex> lock(logMutex());
  if (gCapture != nullptr) gCapture->mRecords.push_back(LogRecord{priority, tag, text});
  if (gCapture == nullptr || alwaysStderr) {
    std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tag, text);
    std::fflush(stderr);
  }
}

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(logMutex());
  mPrevious = gCapture;
  gCapture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(logMutex());
  // Unlink this capture wherever it sits in the chain.
  for (LogCapture** link = &gCapture; *link != nullptr; link = &(*link)->mPrevious) {
    if (*link == this) {
      *link = mPrevious;
      break;
    }
  }
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(logMutex());
  return mRecords;
}

bool LogCapture::contains(int priority, const char* tag, const char* text) const {
  std::lock_guard<std::mutex> lock(logMutex());
  for (const LogRecord& record : mRecords) {
    if (record.priority == priority && record.tag == tag && record.text == text) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(logMutex());
  mRecords.clear();
}

}  // namespace android

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  const android::Message message = android::formatMessage(fmt, ap);
  android::deliverLogLine(prio, tag, message.text, false);
  return message.length;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int length = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return length;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
  android::Message message;
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    message = android::formatMessage(fmt, ap);
    va_end(ap);
  } else {
    std::snprintf(message.text, sizeof message.text, "Assertion failed: %s",
                  cond != nullptr ? cond : "(unspecified)");
  }
  // The fatal line reaches stderr whatever a test captures.
  android::deliverLogLine(ANDROID_LOG_FATAL, tag, message.text, true);
  std::abort();
}
