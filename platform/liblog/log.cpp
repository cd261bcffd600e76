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

char priorityLetter(int priority) {
  static const char kLetters[] = "??VDIWEFS";
  return priority >= 0 && priority <= ANDROID_LOG_SILENT ? kLetters[priority] : '?';
}

void writeStderr(int priority, const char* tag, const char* text) {
  std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tag, text);
  std::fflush(stderr);
}

}  // namespace

// Called with logMutex held.
void recordLogLine(int priority, const char* tag, const char* text) {
  gCapture->mRecords.push_back(LogRecord{priority, tag, text});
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

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(logMutex());
  mRecords.clear();
}

namespace {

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

}  // namespace
}  // namespace android

using android::formatMessage;
using android::logMutex;

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  const android::Message message = formatMessage(fmt, ap);
  if (tag == nullptr) tag = "";
  std::lock_guard<std::mutex> lock(logMutex());
  if (android::gCapture != nullptr) {
    android::recordLogLine(prio, tag, message.text);
  } else {
    android::writeStderr(prio, tag, message.text);
  }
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
    message = formatMessage(fmt, ap);
    va_end(ap);
  } else {
    std::snprintf(message.text, sizeof message.text, "Assertion failed: %s",
                  cond != nullptr ? cond : "(unspecified)");
  }
  if (tag == nullptr) tag = "";
  {
    std::lock_guard<std::mutex> lock(logMutex());
    // The fatal line always reaches stderr, whatever a test captures.
    android::writeStderr(ANDROID_LOG_FATAL, tag, message.text);
    if (android::gCapture != nullptr) android::recordLogLine(ANDROID_LOG_FATAL, tag, message.text);
  }
  std::abort();
}
