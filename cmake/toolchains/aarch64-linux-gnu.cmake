# Cross build for AArch64 Linux with Debian's g++-aarch64-linux-gnu; target
# programs (test listing, the tests themselves) run under qemu-aarch64.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# The compile flags come from cmake/SwvekFlags.cmake as in the native build
# (-ffp-contract=off, no fast-math); nothing here adds any.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SWVEK_CROSS_TRIPLE aarch64-linux-gnu)
set(SWVEK_CROSS_SYSROOT /usr/${SWVEK_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${SWVEK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SWVEK_CROSS_TRIPLE}-g++)
# Debian's cross compiler finds its own libraries; the target's files live here.
set(CMAKE_FIND_ROOT_PATH ${SWVEK_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L lets qemu load the target's dynamic loader and C++ runtime from the sysroot.
find_program(SWVEK_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SWVEK_QEMU_AARCH64} -L ${SWVEK_CROSS_SYSROOT})
