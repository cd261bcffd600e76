#include "process_node.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cutils/properties.h"
#include "effect_log.h"
#include "param_names.h"

namespace movra {
namespace {

constexpr char kDumpTag[] = "ZylZylBufferAdapter";
constexpr int kValuesPerRow = 80;

// ", v" for values [from, to): the tail of a dump line after its first value.
void appendValues(std::string& text, const char* separator, const int* values, int from, int to) {
  for (int i = from; i < to; ++i) text += separator + std::to_string(values[i]);
}

// "name = #count[v0, v1, ...]", "{no values}" in place of the list when empty.
std::string dumpLogText(int id, const VekParamEntry& entry) {
  std::string text = vekParamName(id).c_str();
  if (entry.count < 1) return text + " = {no values}";
  text += " = #" + std::to_string(entry.count) + "[" + std::to_string(entry.values[0]);
  appendValues(text, ", ", entry.values, 1, entry.count);
  return text + "]";
}

// "name=v0,v1,...\n".
std::string dumpFileLine(int id, const VekParamEntry& entry) {
  std::string line = std::string(vekParamName(id).c_str()) + "=";
  if (entry.count >= 1) {
    line += std::to_string(entry.values[0]);
    appendValues(line, ",", entry.values, 1, entry.count);
  }
  return line + "\n";
}

}  // namespace

int IZylProcess::reset(int /*virtualBassType*/) { return 0; }

int IZylProcess::dumpParams(const char* path) {
  logAtLevel(kLogVerbose, kDumpTag, "%s()", "dumpParams");
  const int32_t tee = property_get_int32(kParamTeeProperty, 0);
  if (mParamCache.size() == 0) return 0;
  if ((tee & 2) != 0) {
    const char* owner = std::strstr(path, "aprocessor_params.txt") != nullptr ? "YRBDecoder_AProcessor" : "Effect";
    for (size_t i = 0; i < mParamCache.size(); ++i) {
      const int32_t id = mParamCache.keyAt(i);
      const VekParamEntry& entry = *mParamCache.valueAt(i);
      if (id == paramCode("ceqt")) {
        dumpExtraLongParam(id, entry.values, entry.count);
      } else if (logLevelAtLeast(kLogDebug)) {
        logAtLevel(kLogDebug, kDumpTag, "%s %s(%s)", owner, "dumpParams", dumpLogText(id, entry).c_str());
      }
    }
  }
  if ((tee & 1) == 0) return 0;
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    logError(kDumpTag, "%s() Error opening file %s. Have you done 'adb remount'?", "dumpParams", path);
    return -EINVAL;
  }
  for (size_t i = 0; i < mParamCache.size(); ++i) {
    const int32_t id = mParamCache.keyAt(i);
    const std::string line = dumpFileLine(id, *mParamCache.valueAt(i));
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
      logWarning(kDumpTag, "%s() Error on dumping VEK parameter %s?", "dumpParams", vekParamName(id).c_str());
  }
  std::fclose(file);
  return 0;
}

void IZylProcess::dumpExtraLongParam(int id, const int* values, int count) {
  const android::String8 name = vekParamName(id);
  int first = 0;
  do {
    const int end = std::min(first + kValuesPerRow, count);
    std::string row;
    if (end > first) {
      row = std::to_string(values[first]);
      appendValues(row, ", ", values, first + 1, end);
      row += ",";
    }
    if (end >= count) row += "])";
    if (first == 0) {
      logAtLevel(kLogDebug, kDumpTag, "Effect dumpParams(%s = #%d[%s", name.c_str(), count, row.c_str());
    } else {
      logAtLevel(kLogDebug, kDumpTag, "  ceqt continue:     %s", row.c_str());
    }
    first = end;
  } while (first < count);
}

}  // namespace movra
