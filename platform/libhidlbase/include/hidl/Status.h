// Return<T>: the result of a call to a service. A transport error (the call
// did not reach the service or its answer did not come back) carries no value
// and runs no reply callback; such a result reads as T{}.
#ifndef HIDL_STATUS_H
#define HIDL_STATUS_H

#include <utility>

namespace android {
namespace hardware {

// Tag of a failed call: `return TransportError{};`.
struct TransportError {};

template <typename T>
class Return {
 public:
  Return(T value) : mValue(std::move(value)), mOk(true) {}  // NOLINT: as a plain return
  Return(TransportError) : mValue(), mOk(false) {}           // NOLINT

  bool isOk() const { return mOk; }
  operator T() const { return mValue; }  // NOLINT
  const T& value() const { return mValue; }

 private:
  T mValue;
  bool mOk;
};

template <>
class Return<void> {
 public:
  Return() : mOk(true) {}
  Return(TransportError) : mOk(false) {}  // NOLINT

  bool isOk() const { return mOk; }

 private:
  bool mOk;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace hardware
}  // namespace android

#endif  // HIDL_STATUS_H
