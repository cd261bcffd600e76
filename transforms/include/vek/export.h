/* Symbol export and C linkage for the public headers of libswvek.so.
 * Everything is built with hidden visibility; VEK_API marks the few symbols
 * the library exports. Usable from C and C++. */
#ifndef VEK_EXPORT_H
#define VEK_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define VEK_API __attribute__((visibility("default")))
#else
#define VEK_API
#endif

#ifdef __cplusplus
#define VEK_EXTERN_C_BEGIN extern "C" {
#define VEK_EXTERN_C_END }
#else
#define VEK_EXTERN_C_BEGIN
#define VEK_EXTERN_C_END
#endif

#endif /* VEK_EXPORT_H */
