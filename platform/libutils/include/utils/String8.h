// String8: an owned, NUL-terminated 8-bit string with printf-style building.
#ifndef UTILS_STRING8_H
#define UTILS_STRING8_H

#include <cstdarg>
#include <cstddef>
#include <string>

#include "utils/Errors.h"

namespace android {

#pragma GCC visibility push(default)

class String8 {
 public:
  String8();
  String8(const char* text);  // NOLINT: implicit, as on the platform; null is ""
  String8(const char* text, size_t length);

  // This is static, so the format string is argument 1 and the checked arguments start at 2.
  static String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // A va_list cannot be checked against the format; the 0 limits the compiler to checking the
  // format string itself.
  static String8 formatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

  const char* c_str() const;
  size_t length() const;  // bytes, without the terminator
  bool isEmpty() const;
  bool contains(const char* other) const;

  void clear();
  status_t setTo(const char* text);
  status_t append(const String8& other);
  status_t append(const char* text);
  status_t append(const char* text, size_t length);
  // The implicit this counts as argument 1, which moves the format to 2 and its arguments to 3.
  status_t appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  status_t appendFormatV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

  String8& operator+=(const String8& other);
  String8& operator+=(const char* other);
  bool operator==(const String8& other) const;
  // SortedVector and KeyedVector need no other comparison to order by a String8.
  bool operator<(const String8& other) const;

 private:
  std::string mString;
};

#pragma GCC visibility pop

}  // namespace android

#endif  // UTILS_STRING8_H
