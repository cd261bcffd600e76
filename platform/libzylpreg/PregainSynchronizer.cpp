/*
 * Keeps one record per effect type and logs register and unregister calls under one lock.
 * Registration stores the record first and runs the hook last, so the hook already finds the new
 * record through record().
 */
#include "zylpreg/PregainSynchronizer.h"

#include <cerrno>
#include <utility>

ANDROID_SINGLETON_STATIC_INSTANCE(android::PregainSynchronizer)

namespace android {

PregainSynchronizer::PregainSynchronizer() = default;

int PregainSynchronizer::registerGlobalEffectImpl(int type, std::shared_ptr<EffectItfCtx>& effect) {
  if (effect == nullptr) return -EINVAL;
  RegisterHook hook;
  // Declared outside the locked block, so a replaced record is released after the lock is dropped
  // and after the hook has run.
  std::shared_ptr<EffectItfCtx> replaced;
  {
    std::lock_guard<std::mutex> hold(mLock);
    mCalls.push_back({true, type, effect->ioHandle});
    replaced = std::exchange(mRecords[type], effect);
    // The copy lets the hook run unlocked, so it can call back into this object without deadlock.
    hook = mHook;
  }
  if (hook) hook(effect);
  return 0;
}

int PregainSynchronizer::unregisterGlobalEffectImpl(int type) {
  // Declared before the guard and so destroyed after it: the record's last reference may go once
  // the lock is free.
  std::shared_ptr<EffectItfCtx> removed;
  std::lock_guard<std::mutex> hold(mLock);
  const auto found = mRecords.find(type);
  if (found != mRecords.end()) {
    removed = std::move(found->second);
    mRecords.erase(found);
  }
  mCalls.push_back({false, type, removed != nullptr ? removed->ioHandle : 0});
  return 0;
}

std::shared_ptr<EffectItfCtx> PregainSynchronizer::record(int type) const {
  std::lock_guard<std::mutex> hold(mLock);
  const auto found = mRecords.find(type);
  return found != mRecords.end() ? found->second : nullptr;
}

std::vector<PregainSynchronizer::Call> PregainSynchronizer::calls() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mCalls;
}

void PregainSynchronizer::setRegisterHook(RegisterHook hook) {
  std::lock_guard<std::mutex> hold(mLock);
  mHook = std::move(hook);
}

void PregainSynchronizer::clear() {
  std::map<int, std::shared_ptr<EffectItfCtx>> records;
  RegisterHook hook;
  std::lock_guard<std::mutex> hold(mLock);
  // Swapping into locals declared before the guard delays destruction of records and hook until
  // after unlocking.
  records.swap(mRecords);
  hook.swap(mHook);
  mCalls.clear();
}

}  // namespace android
