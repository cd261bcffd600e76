// The bridge's parameter codes. None is handled yet: every code answers
// -ENOENT (a null array or a count below 1 -EINVAL), and no code is readable.
#include <cerrno>

#include "chain/param_names.h"
#include "effect_log.h"
#include "vek2_process.h"

namespace movra {

int Vek2Process::setParam(int id, const int* values, int count) {
  if (values == nullptr || count < 1) {
    logError(mLogTag, "%s: Invalid input argument!", "setParam");
    return -EINVAL;
  }
  logAtLevel(kLogVerbose, mLogTag, "parameter %s is not supported by VEK2", vekParamName(id).c_str());
  return -ENOENT;
}

int Vek2Process::getParam(int id, int* values, int* count) {
  if (values == nullptr || count == nullptr) {
    logError(mLogTag, "%s: Invalid input argument!", "getParam");
    return -EINVAL;
  }
  logError(mLogTag, "parameter %s is NOT retrievable!", vekParamName(id).c_str());
  return -EINVAL;
}

}  // namespace movra
