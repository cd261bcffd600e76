/*
 * Checks the log functions by making a LogCapture, logging through the __android_log calls and
 * reading the records back from the capture. A capture collects what is logged while it is alive
 * and innermost, so it has to exist before the first call. The assert tests abort, so each runs in
 * a child process and matches a pattern against what the child writes to stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/log_capture.h"

namespace {

using android::LogCapture;

TEST(Log, CaptureRecordsPriorityTagAndFormattedText) {
  LogCapture capture;
  __android_log_print(ANDROID_LOG_WARN, "ZylTest", "%s(%d)", "value", 7);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(records[0].tag, "ZylTest");
  EXPECT_EQ(records[0].text, "value(7)");
}

TEST(Log, LongMessageIsCutAt1023Bytes) {
  LogCapture capture;
  const std::string longText(5000, 'x');
  const int logged = __android_log_print(ANDROID_LOG_INFO, "ZylTest", "%s", longText.c_str());
  // For 5000 characters the call returns LOG_MESSAGE_MAX, while the stored text holds just 1023 of
  // them.
  EXPECT_EQ(logged, LOG_MESSAGE_MAX);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, std::string(1023, 'x'));
}

TEST(Log, NestedCaptureReceivesUntilItEnds) {
  LogCapture outer;
  {
    LogCapture inner;
    __android_log_print(ANDROID_LOG_DEBUG, "T", "one");
    // The inner capture takes "one" for itself. The outer one does not get a copy, so its single
    // record later is "two".
    EXPECT_EQ(inner.records().size(), 1u);
  }
  __android_log_print(ANDROID_LOG_DEBUG, "T", "two");
  const auto records = outer.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "two");
}

TEST(Log, LinesOfManyThreadsAreAllCaptured) {
  LogCapture capture;
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) __android_log_print(ANDROID_LOG_VERBOSE, "T", "%d:%d", t, i);
    });
  }
  // Joining first means all 4 * 200 = 800 lines are logged before they are counted. Their order is
  // left open.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.records().size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LogDeathTest, AssertWritesItsMessageAndAborts) {
  EXPECT_DEATH(__android_log_assert("x > 0", "ZylEffectContext", "fyd service died, %s!",
                                    "restart current process"),
               "F/ZylEffectContext: fyd service died, restart current process!");
}

TEST(LogDeathTest, AssertWithoutFormatNamesTheCondition) {
  EXPECT_DEATH(__android_log_assert("ready", "T", nullptr), "Assertion failed: ready");
}

// The dying child reports from the abort signal whether its capture holds the
// fatal record.
LogCapture* gDyingCapture = nullptr;

// Reads the pointer unchecked, so it has to be set before SIGABRT can arrive. Returning does not
// save the process, as abort() still ends it.
void reportCapture(int) {
  static const char kCaptured[] = "fatal record captured\n";
  if (gDyingCapture->contains(ANDROID_LOG_FATAL, "T", "bye 1")) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kCaptured, sizeof kCaptured - 1);
  }
}

TEST(LogDeathTest, AssertAlsoReachesTheCapture) {
  EXPECT_DEATH(
      {
        gDyingCapture = new LogCapture;
        std::signal(SIGABRT, reportCapture);
        __android_log_assert(nullptr, "T", "bye %d", 1);
      },
      "F/T: bye 1\n(.|\n)*fatal record captured");
}

}  // namespace
