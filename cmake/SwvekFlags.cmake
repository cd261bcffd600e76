# Compiler settings shared by every target of the project.
#
# Floating point: kernels fix their evaluation forms (explicit fused multiply-adds,
# exact power-of-two scaling), so the compiler must neither contract a*b+c on its
# own nor reassociate: -ffp-contract=off and no fast-math, on every target.

set(SWVEK_WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wfloat-conversion
  -Wshadow -Wcast-align -Wdouble-promotion -Werror)

set(SWVEK_FP_FLAGS -ffp-contract=off -fno-fast-math -fno-math-errno)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # AVX2 with FMA, so that the fused multiply-adds of the kernels are instructions.
  set(SWVEK_ARCH_FLAGS -march=x86-64-v3)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(SWVEK_ARCH_FLAGS -march=armv8-a)
else()
  set(SWVEK_ARCH_FLAGS)
endif()

add_compile_options(${SWVEK_FP_FLAGS} ${SWVEK_ARCH_FLAGS})

if(SWVEK_SANITIZE)
  add_compile_options(-fsanitize=${SWVEK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SWVEK_SANITIZE})
endif()

# Project targets: strict warnings, hidden symbols (only VEK_API is exported).
function(swvek_target_flags target)
  target_compile_options(${target} PRIVATE ${SWVEK_WARNINGS})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# One static library per subsystem: swvek_<folder>, public headers in <folder>/include.
function(swvek_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(swvek_${name} STATIC ${ARG_SOURCES})
  target_include_directories(swvek_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(swvek_${name} PRIVATE -ffunction-sections -fdata-sections)
  if(ARG_DEPENDS)
    target_link_libraries(swvek_${name} PUBLIC ${ARG_DEPENDS})
  endif()
  swvek_target_flags(swvek_${name})
endfunction()
