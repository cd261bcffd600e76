#include "utils/RefBase.h"

#include <atomic>

namespace android {

// The strong count starts at kNoStrongYet, so that the first strong reference
// can be told from a count that went back to zero.
namespace {
constexpr int32_t kNoStrongYet = 1 << 28;
}

class RefBase::weakref_impl : public RefBase::weakref_type {
 public:
  explicit weakref_impl(RefBase* base) : mBase(base) {}

  std::atomic<int32_t> mStrong{kNoStrongYet};
  std::atomic<int32_t> mWeak{0};
  RefBase* const mBase;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
  // Destroyed without ever being strongly held (a plain delete): nobody else
  // frees the record unless a weak reference is still out.
  if (mRefs->mStrong.load(std::memory_order_relaxed) == kNoStrongYet &&
      mRefs->mWeak.load(std::memory_order_relaxed) == 0) {
    delete mRefs;
  }
}

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void*) {}

void RefBase::incStrong(const void* id) const {
  mRefs->incWeak(id);  // every strong reference also holds a weak one
  const int32_t before = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
  if (before == kNoStrongYet) {
    mRefs->mStrong.fetch_sub(kNoStrongYet, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
  }
}

void RefBase::decStrong(const void* id) const {
  weakref_impl* const refs = mRefs;  // the object may be gone below
  const int32_t before = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    const_cast<RefBase*>(this)->onLastStrongRef(id);
    delete this;
  }
  refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
  const int32_t count = mRefs->mStrong.load(std::memory_order_relaxed);
  return count == kNoStrongYet ? 0 : count;
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
  mRefs->incWeak(id);
  return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const { return mRefs; }

RefBase* RefBase::weakref_type::refBase() const {
  return static_cast<const weakref_impl*>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void*) {
  static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void*) {
  auto* const impl = static_cast<weakref_impl*>(this);
  if (impl->mWeak.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last weak reference. Once the object has been strongly held it is gone
  // now and the record is freed here; otherwise its owner deletes it.
  if (impl->mStrong.load(std::memory_order_relaxed) != kNoStrongYet) delete impl;
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
  auto* const impl = static_cast<weakref_impl*>(this);
  incWeak(id);
  int32_t current = impl->mStrong.load(std::memory_order_relaxed);
  while (current > 0 && current != kNoStrongYet) {
    if (impl->mStrong.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  if (current == kNoStrongYet) {
    // Never strongly held yet: this becomes the first strong reference.
    const int32_t before = impl->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (before == kNoStrongYet) {
      impl->mStrong.fetch_sub(kNoStrongYet, std::memory_order_relaxed);
      impl->mBase->onFirstRef();
    }
    return true;
  }
  decWeak(id);  // the object is gone
  return false;
}

int32_t RefBase::weakref_type::getWeakCount() const {
  return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed);
}

}  // namespace android
