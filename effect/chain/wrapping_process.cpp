/*
 * Forwards each call to mInner and returns its result unchanged; mInner is used without a null
 * check, so the node needs an inner one.
 */
#include "wrapping_process.h"

#include "effect_log.h"

namespace movra {

int ZylWrappingProcess::init() {
  logAtLevel(kLogDebug, mTag, "%s()", "init");
  return mInner->init();
}

int ZylWrappingProcess::getParam(int id, int* values, int* count) {
  logAtLevel(kLogVerbose, mTag, "%s()", "getParam");
  return mInner->getParam(id, values, count);
}

int ZylWrappingProcess::setParam(int id, const int* values, int count) {
  logAtLevel(kLogVerbose, mTag, "%s()", "setParam");
  return mInner->setParam(id, values, count);
}

int ZylWrappingProcess::reset(int virtualBassType) { return mInner->reset(virtualBassType); }

// setParam here stores nothing in this node's own cache, so the dump has to come from further
// down.
int ZylWrappingProcess::dumpParams(const char* path) { return mInner->dumpParams(path); }

}  // namespace movra
