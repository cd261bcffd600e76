// The pregain synchronizer: one process-wide instance (through Singleton)
// with which global effects register, one record per effect type.
//
// A stand-in: it keeps the records and a log of the calls, and calls a
// registered effect only through a hook that a test sets, run inside
// registerGlobalEffectImpl and outside the synchronizer's lock.
#ifndef ZYLPREG_PREGAIN_SYNCHRONIZER_H
#define ZYLPREG_PREGAIN_SYNCHRONIZER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/Singleton.h"

namespace movra {
class EffectVek;
}  // namespace movra

namespace android {

enum { VEK_EFFECT_TYPE = 0 };

// What a global effect registers: the effect and the I/O handle it runs on.
struct EffectItfCtx {
  movra::EffectVek* effect = nullptr;
  int32_t ioHandle = 0;
};

#pragma GCC visibility push(default)

class PregainSynchronizer : public Singleton<PregainSynchronizer> {
 public:
  using RegisterHook = std::function<void(const std::shared_ptr<EffectItfCtx>&)>;

  // One call as the synchronizer saw it, with the record's I/O handle at that
  // moment (0 when an unregister found no record).
  struct Call {
    bool registered;  // registerGlobalEffectImpl, else unregisterGlobalEffectImpl
    int type;
    int32_t ioHandle;
    bool operator==(const Call&) const = default;
  };

  PregainSynchronizer();

  // Keeps `effect` as the type's record (replacing one held); -EINVAL for a null record.
  int registerGlobalEffectImpl(int type, std::shared_ptr<EffectItfCtx>& effect);
  // Drops the type's record; 0 also when none was held.
  int unregisterGlobalEffectImpl(int type);

  // --- For tests.
  std::shared_ptr<EffectItfCtx> record(int type) const;
  std::vector<Call> calls() const;
  void setRegisterHook(RegisterHook hook);
  // Forgets the records, the calls and the hook.
  void clear();

 private:
  mutable std::mutex mLock;
  std::map<int, std::shared_ptr<EffectItfCtx>> mRecords;
  std::vector<Call> mCalls;
  RegisterHook mHook;
};

// The instance and its lock are defined in this library (Singleton.h); users
// see these declarations only.
template <>
std::mutex Singleton<PregainSynchronizer>::sLock;
template <>
PregainSynchronizer* Singleton<PregainSynchronizer>::sInstance;

#pragma GCC visibility pop

}  // namespace android

#endif  // ZYLPREG_PREGAIN_SYNCHRONIZER_H
