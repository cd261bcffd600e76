// sp<T>: a strong reference to a reference-counted T (see RefBase.h). The
// object is destroyed when its last strong reference goes away.
#ifndef UTILS_STRONG_POINTER_H
#define UTILS_STRONG_POINTER_H

#include <cstddef>
#include <utility>

namespace android {

template <typename T> class wp;

template <typename T>
class sp {
 public:
  sp() noexcept = default;
  sp(std::nullptr_t) noexcept {}
  sp(T* other) : m_ptr(other) { acquire(); }  // NOLINT: implicit, as `sp<T> p = new T`
  sp(const sp& other) : m_ptr(other.m_ptr) { acquire(); }
  sp(sp&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  template <typename U>
  sp(U* other) : m_ptr(other) { acquire(); }  // NOLINT
  template <typename U>
  sp(const sp<U>& other) : m_ptr(other.m_ptr) { acquire(); }  // NOLINT
  template <typename U>
  sp(sp<U>&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}  // NOLINT
  ~sp() { release(); }

  sp& operator=(const sp& other) { return reset(other.m_ptr); }
  sp& operator=(sp&& other) noexcept {
    if (this != &other) {
      release();
      m_ptr = std::exchange(other.m_ptr, nullptr);
    }
    return *this;
  }
  sp& operator=(T* other) { return reset(other); }
  sp& operator=(std::nullptr_t) {
    clear();
    return *this;
  }
  template <typename U>
  sp& operator=(const sp<U>& other) { return reset(other.m_ptr); }
  template <typename U>
  sp& operator=(sp<U>&& other) {
    release();
    m_ptr = std::exchange(other.m_ptr, nullptr);
    return *this;
  }

  // Builds the object and holds the first strong reference to it.
  template <typename... Args>
  static sp<T> make(Args&&... args) { return sp<T>(new T(std::forward<Args>(args)...)); }

  void clear() {
    release();
    m_ptr = nullptr;
  }

  T* get() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

 private:
  template <typename Y> friend class sp;
  template <typename Y> friend class wp;

  void acquire() const {
    if (m_ptr != nullptr) m_ptr->incStrong(this);
  }
  void release() const {
    if (m_ptr != nullptr) m_ptr->decStrong(this);
  }
  // Takes the reference first, so that assigning an object to itself keeps it.
  sp& reset(T* other) {
    if (other != nullptr) other->incStrong(this);
    release();
    m_ptr = other;
    return *this;
  }
  // Adopts a strong reference that wp::promote() has already taken.
  void adopt(T* ptr) { m_ptr = ptr; }

  T* m_ptr = nullptr;
};

template <typename T, typename U>
bool operator==(const sp<T>& a, const sp<U>& b) { return a.get() == b.get(); }
template <typename T, typename U>
bool operator==(const sp<T>& a, const U* b) { return a.get() == b; }
template <typename T>
bool operator==(const sp<T>& a, std::nullptr_t) { return a.get() == nullptr; }

}  // namespace android

#endif  // UTILS_STRONG_POINTER_H
