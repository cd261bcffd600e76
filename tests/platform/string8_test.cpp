/*
 * Checks String8 formatting, appending, searching and construction from a bounded byte range.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/String8.h"

namespace {

using android::String8;

TEST(String8, FormatsAndAppendsInPlace) {
  // The shape of a parameter's log text: name, count and values.
  String8 text = String8::format("%s = #%d[%d", "dom", 3, 1);
  text.appendFormat(", %d", 0);
  text.appendFormat(", %d", -7);
  text.append("]");
  EXPECT_STREQ(text.c_str(), "dom = #3[1, 0, -7]");
  // Nine characters up to and including the bracket, then nine for the values and the closing one.
  EXPECT_EQ(text.length(), 18u);
  EXPECT_TRUE(text.contains("#3["));
  EXPECT_FALSE(text.contains("#4"));
}

TEST(String8, FormatsTextsLongerThanAnyFixedBuffer) {
  const std::string longText(5000, 'a');
  String8 text("<");
  text.appendFormat("%s>", longText.c_str());
  // 5000 letters plus the two angle brackets, so the last character has index 5001.
  EXPECT_EQ(text.length(), 5002u);
  EXPECT_EQ(text.c_str()[5001], '>');
}

TEST(String8, BoundedConstructionStopsAtTheTerminator) {
  const char bytes[4] = {'d', 'o', 'm', '\0'};
  // The bound of 4 covers the terminator, which must not count towards the length.
  EXPECT_EQ(String8(bytes, 4), String8("dom"));
  EXPECT_EQ(String8(bytes, 2), String8("do"));
  EXPECT_TRUE(String8(nullptr).isEmpty());
}

}  // namespace
