/* System properties: named text values, one in-memory store per process,
 * empty at start and safe to use from any thread. */
#ifndef CUTILS_PROPERTIES_H
#define CUTILS_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a value buffer: the longest value (91 characters) and its NUL. */
#define PROPERTY_VALUE_MAX 92

#pragma GCC visibility push(default)

/* Copies the value of key, or default_value (cut to PROPERTY_VALUE_MAX - 1
 * characters; "" when null) when the property is unset or empty, into value,
 * which holds PROPERTY_VALUE_MAX bytes. Answers the length copied. */
int property_get(const char* key, char* value, const char* default_value);

/* The value as a whole decimal or 0x-hexadecimal number (optionally signed)
 * in the int32_t range; default_value for anything else, unset or empty. */
int32_t property_get_int32(const char* key, int32_t default_value);

/* Sets key to value (null is ""); answers 0, or -1 for a null or empty key or
 * a value longer than PROPERTY_VALUE_MAX - 1 characters, which changes nothing. */
int property_set(const char* key, const char* value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* CUTILS_PROPERTIES_H */
