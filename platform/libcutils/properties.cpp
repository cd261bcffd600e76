/*
 * Keeps named text values in one mutex-guarded map and serves them as text or as int32_t. Both
 * getters go through lookup, which hands back a copy made under the lock, so parsing and copying
 * out run unlocked. Unset and empty values look the same to them, and either one yields the
 * caller's default.
 */
#include "cutils/properties.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct PropertyStore {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

PropertyStore& store() {
  static auto* instance = new PropertyStore;  // never destroyed: read during exit too
  return *instance;
}

// The value of key, or "" when unset.
std::string lookup(const char* key) {
  if (key == nullptr) return {};
  PropertyStore& properties = store();
  std::lock_guard<std::mutex> lock(properties.mutex);
  const auto found = properties.values.find(key);
  return found != properties.values.end() ? found->second : std::string();
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Not a digit: 99 is above both bases, so the digit >= base test in parseInt32 rejects it.
  return 99;
}

// A whole, optionally signed decimal or 0x-hexadecimal number in the int32_t
// range.
bool parseInt32(const std::string& text, int32_t* out) {
  size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  int base = 10;
  // Needs at least one character after the prefix; a bare "0x" stays decimal and fails at the 'x'.
  if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return false;
  // The negative side reaches one further: "-2147483648" parses, "2147483648" does not.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const int digit = digitValue(text[at]);
    if (digit >= base) return false;
    magnitude = magnitude * base + digit;
    // Checking after each digit keeps magnitude far below int64_t overflow, however long the text
    // is.
    if (magnitude > limit) return false;
  }
  *out = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::string text = lookup(key);
  if (text.empty()) text = default_value != nullptr ? default_value : "";
  const size_t length = std::min(text.size(), size_t{PROPERTY_VALUE_MAX - 1});
  std::memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}

extern "C" int32_t property_get_int32(const char* key, int32_t default_value) {
  int32_t parsed = 0;
  return parseInt32(lookup(key), &parsed) ? parsed : default_value;
}

extern "C" int property_set(const char* key, const char* value) {
  if (key == nullptr || key[0] == '\0') return -1;
  if (value == nullptr) value = "";
  // Refused here rather than cut, so property_get truncates only defaults.
  if (std::strlen(value) > PROPERTY_VALUE_MAX - 1) return -1;
  PropertyStore& properties = store();
  std::lock_guard<std::mutex> lock(properties.mutex);
  properties.values[key] = value;
  return 0;
}
