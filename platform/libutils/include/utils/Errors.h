// Status codes of the utility library: 0 or a negative errno value.
#ifndef UTILS_ERRORS_H
#define UTILS_ERRORS_H

#include <cerrno>
#include <cstdint>

namespace android {

typedef int32_t status_t;

inline constexpr status_t OK = 0;
inline constexpr status_t NO_ERROR = OK;
inline constexpr status_t NO_MEMORY = -ENOMEM;
inline constexpr status_t BAD_VALUE = -EINVAL;
inline constexpr status_t NAME_NOT_FOUND = -ENOENT;
inline constexpr status_t BAD_INDEX = -EOVERFLOW;

}  // namespace android

#endif  // UTILS_ERRORS_H
