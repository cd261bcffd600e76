/*
 * Checks property_set, property_get and property_get_int32 against the process's property store.
 * Tests write and read under keys of their own, so one leaves no value that another reads. The
 * first three fix the parsing rules, the default and length rules and the size limit on one
 * thread; the last runs writers against readers on one key.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cutils/properties.h"

namespace {

struct Int32Case {
  const char* value;  // null: never set
  int32_t expected;   // with default 42
};

TEST(Properties, GetInt32ParsesWholeNumbersOrAnswersTheDefault) {
  // The int32 limits themselves parse, while 2147483648, one past the maximum, gives the default
  // rather than a wrapped number. A leading blank or trailing letter spoils the whole value.
  const Int32Case cases[] = {
      {nullptr, 42},          {"", 42},      {"3", 3},    {"0x10", 16}, {"3x", 42},
      {"2147483648", 42},     {"-1", -1},    {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX}, {"0X7fffffff", INT32_MAX}, {"0x", 42}, {"-", 42},
      {" 3", 42},             {"0x1g", 42},
  };
  int row = 0;
  for (const Int32Case& c : cases) {
    // A fresh key per row keeps the null row unset and stops a row from reading its predecessor's
    // value.
    const std::string key = "test.int32." + std::to_string(row++);
    if (c.value != nullptr) {
      ASSERT_EQ(property_set(key.c_str(), c.value), 0);
    }
    EXPECT_EQ(property_get_int32(key.c_str(), 42), c.expected)
        << "value " << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(Properties, GetAnswersTheValueOrTheDefaultWithItsLength) {
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("test.get.unset", value, "fallback"), 8);
  EXPECT_STREQ(value, "fallback");
  EXPECT_EQ(property_get("test.get.unset", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  ASSERT_EQ(property_set("test.get.empty", ""), 0);
  // A stored empty value counts as unset, so the default and its length 8 come back.
  EXPECT_EQ(property_get("test.get.empty", value, "fallback"), 8);
  ASSERT_EQ(property_set("test.get.set", "on"), 0);
  EXPECT_EQ(property_get("test.get.set", value, "fallback"), 2);
  EXPECT_STREQ(value, "on");
  // A default too long for the buffer is cut to the longest value.
  const std::string longDefault(200, 'd');
  EXPECT_EQ(property_get("test.get.unset", value, longDefault.c_str()), PROPERTY_VALUE_MAX - 1);
  EXPECT_EQ(std::string(value), std::string(PROPERTY_VALUE_MAX - 1, 'd'));
}

TEST(Properties, SetRefusesAValueOver91CharactersAndKeepsTheOldOne) {
  const std::string longest(91, 'v');
  ASSERT_EQ(property_set("test.set.long", longest.c_str()), 0);
  // One character over the limit is refused, and the reads below still find the 91 characters
  // stored before.
  EXPECT_EQ(property_set("test.set.long", std::string(92, 'w').c_str()), -1);
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("test.set.long", value, ""), 91);
  EXPECT_EQ(std::string(value), longest);
  EXPECT_EQ(property_set("", "x"), -1);
  EXPECT_EQ(property_set(nullptr, "x"), -1);
}

// Writers and readers of the same properties on several threads: readers see
// one of the written values whole, and the ThreadSanitizer build sees no race.
TEST(Properties, RacingSetsAndGetsSeeWholeValues) {
  constexpr int kThreads = 4, kSteps = 2000;
  // The two values differ in length and letters, so a mixture of them equals neither.
  const std::string values[2] = {std::string(91, 'a'), "7"};
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char value[PROPERTY_VALUE_MAX];
      for (int i = 0; i < kSteps; ++i) {
        // Threads 0 and 2 write, threads 1 and 3 read.
        if (t % 2 == 0) {
          property_set("test.race", values[i % 2].c_str());
        } else {
          // The default is one of the two written values, so a read before the first write is not
          // counted as torn.
          property_get("test.race", value, "7");
          if (value != values[0] && value != values[1]) torn.fetch_add(1);
          property_get_int32("test.race", 0);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
