/*
 * Implements a text class over a std::string member, adding null tolerance and printf-style
 * formatting. The formatting calls all end in appendFormatV, which measures the output first and
 * then writes it in place. A null text counts as empty when constructing or setting, and appending
 * it changes nothing.
 */
#include "utils/String8.h"

#include <cstdio>
#include <cstring>

namespace android {

String8::String8() = default;

String8::String8(const char* text) : mString(text != nullptr ? text : "") {}

String8::String8(const char* text, size_t length) {
  // length is only an upper bound: a NUL before it ends the text, so ("abc", 10) gives "abc".
  if (text != nullptr) mString.assign(text, strnlen(text, length));
}

String8 String8::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  String8 result = formatV(fmt, args);
  va_end(args);
  return result;
}

String8 String8::formatV(const char* fmt, va_list args) {
  String8 result;
  // The status is dropped here, so a failed format comes back as an empty string.
  result.appendFormatV(fmt, args);
  return result;
}

const char* String8::c_str() const { return mString.c_str(); }
size_t String8::length() const { return mString.size(); }
bool String8::isEmpty() const { return mString.empty(); }

bool String8::contains(const char* other) const {
  // Null is never contained, while "" always is.
  return other != nullptr && mString.find(other) != std::string::npos;
}

void String8::clear() { mString.clear(); }

status_t String8::setTo(const char* text) {
  mString = text != nullptr ? text : "";
  return NO_ERROR;
}

status_t String8::append(const String8& other) {
  mString += other.mString;
  return NO_ERROR;
}

status_t String8::append(const char* text) {
  if (text != nullptr) mString += text;
  return NO_ERROR;
}

status_t String8::append(const char* text, size_t length) {
  if (text != nullptr) mString.append(text, strnlen(text, length));
  return NO_ERROR;
}

status_t String8::appendFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const status_t result = appendFormatV(fmt, args);
  va_end(args);
  return result;
}

status_t String8::appendFormatV(const char* fmt, va_list args) {
  va_list measure;
  // Measuring consumes a va_list, so it works on a copy and leaves args for the real write.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // Returns before the resize, so the string is unchanged on failure.
  if (length < 0) return BAD_VALUE;
  const size_t at = mString.size();
  // Appending "%d" with 42 to "ab" grows it from 2 to 5, writes "42" and a NUL, then trims to 4.
  mString.resize(at + static_cast<size_t>(length) + 1);  // room for vsnprintf's terminator
  std::vsnprintf(&mString[at], static_cast<size_t>(length) + 1, fmt, args);
  mString.resize(at + static_cast<size_t>(length));
  return NO_ERROR;
}

String8& String8::operator+=(const String8& other) {
  append(other);
  return *this;
}

String8& String8::operator+=(const char* other) {
  append(other);
  return *this;
}

bool String8::operator==(const String8& other) const { return mString == other.mString; }
bool String8::operator<(const String8& other) const { return mString < other.mString; }

}  // namespace android
