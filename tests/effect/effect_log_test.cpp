/*
 * Drives the log functions through the level property and reads back what they wrote with a
 * LogCapture. A levelled message is written when its level is at most the property's value, while
 * errors and warnings are written whatever the value. The property outlives a test, so the
 * fixture's destructor unsets it and the next test starts from the default level, 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "cutils/properties.h"
#include "effect_log.h"
#include "log/log.h"
#include "log/log_capture.h"

namespace {

using android::LogCapture;

class EffectLog : public ::testing::Test {
 protected:
  ~EffectLog() override { property_set(movra::kLogLevelProperty, ""); }
  static void setLevelProperty(const char* value) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(property_set(movra::kLogLevelProperty, value), 0);
  }
};

TEST_F(EffectLog, WritesAMessageWhenThePropertyReachesItsLevel) {
  // The priority each message level is written with.
  const int kPriority[5] = {0, ANDROID_LOG_INFO, ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE,
                            ANDROID_LOG_VERBOSE};
  struct Row {
    const char* property;  // "" is unset
    int effectiveLevel;
  };
  // An unset property and one that is no number both give level 2. With "1", level 1 is written
  // and levels 2 to 4 are dropped.
  const Row rows[] = {{"", 2}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"junk", 2}};
  for (const Row& row : rows) {
    setLevelProperty(row.property);
    EXPECT_EQ(movra::currentLogLevel(), row.effectiveLevel) << "property \"" << row.property << "\"";
    for (int level = 1; level <= 4; ++level) {
      LogCapture capture;
      movra::logAtLevel(level, "ZylTest", "%s() level %d", "check", level);
      const auto records = capture.records();
      const std::string where =
          "property \"" + std::string(row.property) + "\", level " + std::to_string(level);
      EXPECT_EQ(movra::logLevelAtLeast(level), level <= row.effectiveLevel) << where;
      if (level > row.effectiveLevel) {
        EXPECT_TRUE(records.empty()) << where;
        continue;
      }
      // records[0] is read next, so a wrong count has to end the test here.
      ASSERT_EQ(records.size(), 1u) << where;
      EXPECT_EQ(records[0].priority, kPriority[level]) << where;
      EXPECT_EQ(records[0].tag, "ZylTest");
      EXPECT_EQ(records[0].text, "check() level " + std::to_string(level));
    }
  }
}

TEST_F(EffectLog, WritesErrorsAndWarningsAtEveryLevel) {
  for (const char* property : {"0", "-1", "4"}) {
    setLevelProperty(property);
    LogCapture capture;
    movra::logError("ZylTest", "%s() failed with error %d", "setConfig", -22);
    movra::logWarning("ZylTest", "dump of %s?", "dom");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u) << property;
    EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(records[0].text, "setConfig() failed with error -22");
    EXPECT_EQ(records[1].priority, ANDROID_LOG_WARN);
  }
}

TEST_F(EffectLog, APropertyChangeReachesTheNextMessage) {
  // One capture spans the three settings: 3 > 1 hides the first message, 3 <= 3 writes the second,
  // 3 > 2 hides the third.
  LogCapture capture;
  setLevelProperty("1");
  movra::logAtLevel(3, "ZylTest", "hidden");
  setLevelProperty("3");
  movra::logAtLevel(3, "ZylTest", "shown");
  setLevelProperty("2");
  movra::logAtLevel(3, "ZylTest", "hidden again");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "shown");
}

}  // namespace
