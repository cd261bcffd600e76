/*
 * Holds the default reset and the parameter dump that process nodes share. dumpParams reads the
 * tee property on each call and walks the node's own cache up to twice, once for the log and once
 * for the file. In the log, the "ceqt" parameter is split into rows by dumpExtraLongParam, while
 * the file gets one full line per parameter.
 */
#include "process_node.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cutils/properties.h"
#include "effect_log.h"
#include "param_names.h"

namespace movra {
namespace {

using android::String8;

constexpr char kDumpTag[] = "ZylZylBufferAdapter";
constexpr int kValuesPerRow = 80;

// "name=v0,v1,...\n".
String8 dumpFileLine(int id, const VekParamEntry& entry) {
  String8 line = vekParamName(id);
  line.append("=");
  appendParamValues(line, ",", entry.values, 0, entry.count);
  line.append("\n");
  return line;
}

}  // namespace

int IZylProcess::reset(int /*virtualBassType*/) { return 0; }

int IZylProcess::dumpParams(const char* path) {
  logAtLevel(kLogVerbose, kDumpTag, "%s()", "dumpParams");
  const int32_t tee = property_get_int32(kParamTeeProperty, 0);
  // An empty cache returns before fopen, so an earlier dump file is not truncated.
  if (mParamCache.size() == 0) return 0;
  if ((tee & 2) != 0) {
    const char* owner = std::strstr(path, "aprocessor_params.txt") != nullptr ? "YRBDecoder_AProcessor" : "Effect";
    for (size_t i = 0; i < mParamCache.size(); ++i) {
      const int32_t id = mParamCache.keyAt(i);
      const VekParamEntry& entry = *mParamCache.valueAt(i);
      if (id == paramCode("ceqt")) {
        dumpExtraLongParam(id, entry.values, entry.count);
      } else if (logLevelAtLeast(kLogDebug)) {
        logAtLevel(kLogDebug, kDumpTag, "%s %s(%s)", owner, "dumpParams",
                   vekParamValueList(id, entry.values, entry.count).c_str());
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
    const String8 line = dumpFileLine(id, *mParamCache.valueAt(i));
    // A short write costs only a warning: the loop goes on with the next parameter and the result
    // stays 0.
    if (std::fwrite(line.c_str(), 1, line.length(), file) != line.length())
      logWarning(kDumpTag, "%s() Error on dumping VEK parameter %s?", "dumpParams", vekParamName(id).c_str());
  }
  std::fclose(file);
  return 0;
}

void IZylProcess::dumpExtraLongParam(int id, const int* values, int count) {
  const String8 name = vekParamName(id);
  int first = 0;
  // The body runs once even for count 0, which logs "#0[])". With 200 values the rows cover 0 to
  // 79, 80 to 159 and 160 to 199, and only the last one gets the closing "])".
  do {
    const int end = std::min(first + kValuesPerRow, count);
    String8 row;
    appendParamValues(row, ", ", values, first, end);
    if (end > first) row.append(",");
    if (end >= count) row.append("])");
    if (first == 0) {
      logAtLevel(kLogDebug, kDumpTag, "Effect dumpParams(%s = #%d[%s", name.c_str(), count, row.c_str());
    } else {
      logAtLevel(kLogDebug, kDumpTag, "  ceqt continue:     %s", row.c_str());
    }
    first = end;
  } while (first < count);
}

}  // namespace movra
