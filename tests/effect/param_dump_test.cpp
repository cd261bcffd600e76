/*
 * Checks how a node's cached parameters are dumped to a text file, to the log, to both or to
 * neither, as a system property selects, and how parameter codes turn into names. Each fixture
 * test fills the cache of a stub node, sets the property, starts a log capture and then calls
 * dumpParams, so that the capture sees just that dump. File text and log lines are compared
 * literally, which fixes both formats down to spaces and commas. The property is shared by the
 * whole process, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "chain/param_names.h"
#include "chain/process_node.h"
#include "cutils/properties.h"
#include "dump_file.h"
#include "effect_log.h"
#include "log/log.h"
#include "log/log_capture.h"

namespace {

using movra::paramCode;

// A node whose cache the test fills.
class CacheNode : public movra::IZylProcess {
 public:
  // The overrides are fixed answers that satisfy the interface; the dump under test is the base
  // class's own dumpParams, working on mParamCache.
  int init() override { return 0; }
  void setEnabled(bool) override {}
  int configure(int, int, audio_format_t, audio_channel_mask_t, audio_channel_mask_t) override { return 0; }
  int getParam(int, int*, int*) override { return -EINVAL; }
  int setParam(int, const int*, int) override { return -ENOENT; }
  int process(movra::BufferProvider*, movra::BufferProvider*) override { return 0; }
  // Returns a reference, so a test can fill the cache or alter a stored entry in place.
  movra::VekParamCache& cache() { return mParamCache; }
};

class ParamDump : public ::testing::Test {
 protected:
  // The path is read from mFile, which therefore has to be declared before mPath.
  ParamDump() : mFile("effect_params"), mPath(mFile.path()) {}
  // Property values outlast the fixture, and a tee left on would change what later tests dump.
  ~ParamDump() override {
    property_set(movra::kParamTeeProperty, "");
    property_set(movra::kLogLevelProperty, "");
  }
  static void setTee(const char* value) { ASSERT_EQ(property_set(movra::kParamTeeProperty, value), 0); }
  bool fileExists() const { return mFile.exists(); }
  std::string fileText() const { return mFile.text(); }
  static std::vector<std::string> dumpLines(const android::LogCapture& capture) {
    return vek::test::dumpLogLines(capture);
  }
  void fill() {
    const int qzle[] = {1, 2, 3};
    const int dom[] = {1};
    const int aron[] = {0, -7};
    // Stored out of id order: the dump walks ids in ascending order.
    ASSERT_EQ(mNode.cache().set(paramCode("qzle"), qzle, 3), 0);
    ASSERT_EQ(mNode.cache().set(paramCode("dom"), dom, 1), 0);
    ASSERT_EQ(mNode.cache().set(paramCode("aron"), aron, 2), 0);
  }

  vek::test::DumpFile mFile;
  std::string mPath;
  CacheNode mNode;
};

TEST_F(ParamDump, WritesTheFileAndTheLogAsTheTeePropertySays) {
  fill();
  // As ids "dom" (0x006D6F64) < "qzle" (0x656C7A71) < "aron" (0x6E6F7261).
  const std::string file = "dom=1\nqzle=1,2,3\naron=0,-7\n";
  const std::vector<std::string> log = {"Effect dumpParams(dom = #1[1])", "Effect dumpParams(qzle = #3[1, 2, 3])",
                                        "Effect dumpParams(aron = #2[0, -7])"};
  struct Row {
    const char* tee;
    bool writesFile;
    bool logs;
  };
  // "1" selects the file, "2" the log and "3" both, while an empty property acts like "0".
  for (const Row row : {Row{"0", false, false}, Row{"1", true, false}, Row{"2", false, true}, Row{"3", true, true},
                        Row{"", false, false}}) {
    // Without this, a file left by an earlier row would look as if the current one had written it.
    std::remove(mPath.c_str());
    setTee(row.tee);
    android::LogCapture capture;
    EXPECT_EQ(mNode.dumpParams(mPath.c_str()), 0) << row.tee;
    EXPECT_EQ(fileExists(), row.writesFile) << row.tee;
    if (row.writesFile) {
      EXPECT_EQ(fileText(), file) << row.tee;
    }
    EXPECT_EQ(dumpLines(capture), row.logs ? log : std::vector<std::string>{}) << row.tee;
  }
}

// Even with both outputs on, an empty cache is a success and the file is not created.
TEST_F(ParamDump, AnEmptyCacheWritesNothing) {
  setTee("3");
  android::LogCapture capture;
  EXPECT_EQ(mNode.dumpParams(mPath.c_str()), 0);
  EXPECT_FALSE(fileExists());
  EXPECT_TRUE(dumpLines(capture).empty());
}

TEST_F(ParamDump, APathThatCannotBeOpenedIsAnError) {
  fill();
  setTee("1");
  android::LogCapture capture;
  // The directory does not exist, so opening a file in it fails even though the test may write to
  // the temporary directory.
  const std::string path = mPath + ".missing/effect_params.txt";
  EXPECT_EQ(mNode.dumpParams(path.c_str()), -EINVAL);
  const auto records = capture.records();
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
  // logged.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(records.back().text, "dumpParams() Error opening file " + path + ". Have you done 'adb remount'?");
}

// The file name in the path, not the node, decides the prefix of the log lines. With tee "2"
// nothing is written to that path.
TEST_F(ParamDump, NamesTheDecoderWhenThePathIsItsOwn) {
  fill();
  setTee("2");
  android::LogCapture capture;
  const std::string path = ::testing::TempDir() + "aprocessor_params.txt";
  EXPECT_EQ(mNode.dumpParams(path.c_str()), 0);
  ASSERT_EQ(dumpLines(capture).size(), 3u);
  EXPECT_EQ(dumpLines(capture)[0], "YRBDecoder_AProcessor dumpParams(dom = #1[1])");
}

TEST_F(ParamDump, AnEntryWithoutValuesReadsNone) {
  fill();
  // The entry stays in the cache with a count of 0. It is still dumped, as "dom=" in the file and
  // "{no values}" in the log.
  mNode.cache().get(paramCode("dom"))->count = 0;
  setTee("3");
  android::LogCapture capture;
  EXPECT_EQ(mNode.dumpParams(mPath.c_str()), 0);
  EXPECT_EQ(dumpLines(capture)[0], "Effect dumpParams(dom = {no values})");
  EXPECT_EQ(fileText(), "dom=\nqzle=1,2,3\naron=0,-7\n");
}

// 157 values make a row of 80, holding -3 to 76, and a row of 77, holding 77 to 153. The first row
// ends in a bare comma, and the last has a comma before its closing bracket, unlike the short
// format.
TEST_F(ParamDump, LogsALongParameterInRowsOfEighty) {
  std::vector<int> ceqt(157);
  for (int i = 0; i < 157; ++i) ceqt[static_cast<size_t>(i)] = i - 3;
  ASSERT_EQ(mNode.cache().set(paramCode("ceqt"), ceqt.data(), 157), 0);
  setTee("2");
  android::LogCapture capture;
  EXPECT_EQ(mNode.dumpParams(mPath.c_str()), 0);
  const auto lines = dumpLines(capture);
  ASSERT_EQ(lines.size(), 2u);
  std::string first = "Effect dumpParams(ceqt = #157[", second = "  ceqt continue:     ";
  for (int i = 0; i < 80; ++i) first += std::to_string(i - 3) + (i < 79 ? ", " : ",");
  for (int i = 80; i < 157; ++i) second += std::to_string(i - 3) + (i < 156 ? ", " : ",])");
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], second);
  EXPECT_FALSE(fileExists());
}

// Called directly, the row writer logs without the tee being set. It puts the comma before the
// bracket even for one value, but not for none, where the data pointer may be null.
TEST(ParamDumpRows, AShortParameterEndsItsOnlyRow) {
  struct Row {
    std::vector<int> values;
    const char* text;
  };
  const Row rows[] = {{{5}, "Effect dumpParams(ceqt = #1[5,])"}, {{1, -2, 3}, "Effect dumpParams(ceqt = #3[1, -2, 3,])"},
                      {{}, "Effect dumpParams(ceqt = #0[])"}};
  for (const Row& row : rows) {
    android::LogCapture capture;
    movra::IZylProcess::dumpExtraLongParam(paramCode("ceqt"), row.values.data(), static_cast<int>(row.values.size()));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, row.text);
  }
}

// The first letter is the lowest byte, and the zero top byte of a three-letter code ends the name.
// One value is printed plainly, several as count, first and last; a count of 0 reads no value even
// with a valid pointer.
TEST(ParamNames, ReadTheCodeInMemoryOrder) {
  EXPECT_STREQ(movra::vekParamName(paramCode("dom")).c_str(), "dom");
  EXPECT_STREQ(movra::vekParamName(paramCode("qzle")).c_str(), "qzle");
  const int one[] = {7}, three[] = {1, 2, 3};
  EXPECT_STREQ(movra::vekParamNameValue(paramCode("mave"), one, 1).c_str(), "mave = 7");
  EXPECT_STREQ(movra::vekParamNameValue(paramCode("dom"), three, 3).c_str(), "dom = #3[1 ... 3]");
  EXPECT_STREQ(movra::vekParamNameValue(paramCode("dom"), three, 0).c_str(), "dom = {no values}");
}

}  // namespace
