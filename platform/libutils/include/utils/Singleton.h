// Singleton<T>: one process-wide instance of T, built with T's default
// constructor by the first getInstance() under the singleton's lock and never
// destroyed.
//
// The instance pointer and the lock are defined once, by the library that owns
// T, with ANDROID_SINGLETON_STATIC_INSTANCE(T) in one of its sources; every
// other module refers to that definition. (Defining them in this header would
// give each module built with hidden visibility an instance of its own.) T must
// have default visibility.
#ifndef UTILS_SINGLETON_H
#define UTILS_SINGLETON_H

#include <mutex>

namespace android {

template <typename TYPE>
class __attribute__((visibility("default"))) Singleton {
 public:
  static TYPE& getInstance() {
    std::lock_guard<std::mutex> lock(sLock);
    if (sInstance == nullptr) sInstance = new TYPE();
    return *sInstance;
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;

 private:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  static std::mutex sLock;
  static TYPE* sInstance;
};

}  // namespace android

#define ANDROID_SINGLETON_STATIC_INSTANCE(TYPE)                        \
  template <> std::mutex android::Singleton<TYPE>::sLock{};       \
  template <> TYPE* android::Singleton<TYPE>::sInstance{nullptr}; \
  template class android::Singleton<TYPE>;

#endif  // UTILS_SINGLETON_H
