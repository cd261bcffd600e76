// The value types of service interfaces and the death recipient.
#ifndef HIDL_HIDL_SUPPORT_H
#define HIDL_HIDL_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hidl/Status.h"
#include "utils/RefBase.h"

namespace android {

#pragma GCC visibility push(default)
namespace hidl {
namespace base {
namespace V1_0 {
class IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl
#pragma GCC visibility pop

namespace hardware {

// An owned array of T.
template <typename T>
class hidl_vec {
 public:
  hidl_vec() = default;
  hidl_vec(size_t count) : mItems(count) {}  // NOLINT
  hidl_vec(std::initializer_list<T> items) : mItems(items) {}
  hidl_vec(std::vector<T> items) : mItems(std::move(items)) {}  // NOLINT
  hidl_vec(const T* first, const T* last) : mItems(first, last) {}

  size_t size() const { return mItems.size(); }
  void resize(size_t count) { mItems.resize(count); }
  T* data() { return mItems.data(); }
  const T* data() const { return mItems.data(); }
  T& operator[](size_t index) { return mItems[index]; }
  const T& operator[](size_t index) const { return mItems[index]; }
  T* begin() { return mItems.data(); }
  T* end() { return mItems.data() + mItems.size(); }
  const T* begin() const { return mItems.data(); }
  const T* end() const { return mItems.data() + mItems.size(); }
  operator std::vector<T>() const { return mItems; }  // NOLINT

  bool operator==(const hidl_vec& other) const { return mItems == other.mItems; }

 private:
  std::vector<T> mItems;
};

// An owned text.
class hidl_string {
 public:
  hidl_string() = default;
  hidl_string(const char* text) : mText(text != nullptr ? text : "") {}  // NOLINT
  hidl_string(std::string text) : mText(std::move(text)) {}              // NOLINT

  const char* c_str() const { return mText.c_str(); }
  size_t size() const { return mText.size(); }
  bool empty() const { return mText.empty(); }
  operator std::string() const { return mText; }  // NOLINT

  bool operator==(const hidl_string& other) const { return mText == other.mText; }

 private:
  std::string mText;
};

#pragma GCC visibility push(default)

// Told when a service it was linked to (IBase::linkToDeath) has died.
class hidl_death_recipient : public virtual RefBase {
 public:
  virtual void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) = 0;

 protected:
  ~hidl_death_recipient() override;
};

#pragma GCC visibility pop

}  // namespace hardware
}  // namespace android

#endif  // HIDL_HIDL_SUPPORT_H
