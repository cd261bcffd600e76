// What a parameter dump leaves behind: the file at a temporary path of the
// test's own, and the dump's debug lines in the log.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "log/log_capture.h"

namespace vek::test {

// A temporary path, free when made and removed when destroyed.
class DumpFile {
 public:
  explicit DumpFile(const std::string& stem)
      : mPath(::testing::TempDir() + stem + "_" + std::to_string(::getpid()) + ".txt") {
    remove();
  }
  ~DumpFile() { remove(); }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  const std::string& path() const { return mPath; }
  void remove() const { std::remove(mPath.c_str()); }
  bool exists() const { return std::ifstream(mPath).good(); }
  std::string text() const {
    std::ifstream file(mPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string mPath;
};

// The dump's messages, in the order logged.
inline std::vector<std::string> dumpLogLines(const android::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& record : capture.records())
    if (record.tag == "ZylZylBufferAdapter" && record.priority == ANDROID_LOG_DEBUG) lines.push_back(record.text);
  return lines;
}

}  // namespace vek::test
