// RefBase: the base of reference-counted objects, held through sp<T>
// (StrongPointer.h) and wp<T> (below). The object is destroyed when its last
// strong reference goes away; its weak-reference record lives on until the last
// weak reference goes too, so that wp<T>::promote() can tell it is gone.
#ifndef UTILS_REF_BASE_H
#define UTILS_REF_BASE_H

#include <cstdint>

#include "utils/StrongPointer.h"

namespace android {

#pragma GCC visibility push(default)

class RefBase {
 public:
  void incStrong(const void* id) const;
  void decStrong(const void* id) const;
  int32_t getStrongCount() const;  // 0 before the first strong reference

  class weakref_type {
   public:
    RefBase* refBase() const;
    void incWeak(const void* id);
    void decWeak(const void* id);
    // Takes a strong reference when the object is still alive.
    bool attemptIncStrong(const void* id);
    int32_t getWeakCount() const;

   protected:
    weakref_type() = default;
    ~weakref_type() = default;
  };

  weakref_type* createWeak(const void* id) const;  // with a weak reference taken
  weakref_type* getWeakRefs() const;

 protected:
  RefBase();
  virtual ~RefBase();
  // Called once, when the first strong reference is taken.
  virtual void onFirstRef();
  // Called when the last strong reference goes, before the object is destroyed.
  virtual void onLastStrongRef(const void* id);

 private:
  class weakref_impl;
  friend class weakref_type;
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

  weakref_impl* const mRefs;
};

#pragma GCC visibility pop

// wp<T>: a weak reference; promote() answers a strong reference, or null once
// the object's last strong reference has gone.
template <typename T>
class wp {
 public:
  typedef typename RefBase::weakref_type weakref_type;

  wp() noexcept = default;
  wp(std::nullptr_t) noexcept {}
  wp(T* other) { set(other); }  // NOLINT
  wp(const sp<T>& other) { set(other.get()); }  // NOLINT
  wp(const wp& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
    if (m_refs != nullptr) m_refs->incWeak(this);
  }
  wp(wp&& other) noexcept
      : m_ptr(std::exchange(other.m_ptr, nullptr)), m_refs(std::exchange(other.m_refs, nullptr)) {}
  ~wp() { clear(); }

  wp& operator=(const wp& other) {
    if (other.m_refs != nullptr) other.m_refs->incWeak(this);
    weakref_type* old = m_refs;
    m_ptr = other.m_ptr;
    m_refs = other.m_refs;
    if (old != nullptr) old->decWeak(this);
    return *this;
  }
  wp& operator=(wp&& other) noexcept {
    if (this != &other) {
      clear();
      m_ptr = std::exchange(other.m_ptr, nullptr);
      m_refs = std::exchange(other.m_refs, nullptr);
    }
    return *this;
  }
  wp& operator=(T* other) { return *this = wp(other); }
  wp& operator=(const sp<T>& other) { return *this = wp(other); }

  sp<T> promote() const {
    sp<T> result;
    if (m_ptr != nullptr && m_refs->attemptIncStrong(&result)) result.adopt(m_ptr);
    return result;
  }

  void clear() {
    if (m_refs != nullptr) m_refs->decWeak(this);
    m_ptr = nullptr;
    m_refs = nullptr;
  }

  T* unsafe_get() const { return m_ptr; }
  weakref_type* get_refs() const { return m_refs; }

  bool operator==(const wp& other) const { return m_ptr == other.m_ptr; }

 private:
  void set(T* other) {
    m_ptr = other;
    m_refs = other != nullptr ? other->createWeak(this) : nullptr;
  }

  T* m_ptr = nullptr;
  weakref_type* m_refs = nullptr;
};

}  // namespace android

#endif  // UTILS_REF_BASE_H
