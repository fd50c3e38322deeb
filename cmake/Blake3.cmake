# BLAKE3 from the official C implementation that Debian ships inside librust-blake3-dev,
# compiled here into one static target with its x86-64 assembly so the SIMD paths are used.
file(GLOB TAMBLORIX_BLAKE3_CANDIDATES LIST_DIRECTORIES true
     /usr/share/cargo/registry/blake3-*/c)
list(SORT TAMBLORIX_BLAKE3_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
list(GET TAMBLORIX_BLAKE3_CANDIDATES 0 BLAKE3_C_DIR)
if(NOT BLAKE3_C_DIR OR NOT EXISTS ${BLAKE3_C_DIR}/blake3.h)
  message(FATAL_ERROR
    "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c; "
    "install Debian's librust-blake3-dev (scripts/setup does)")
endif()
message(STATUS "BLAKE3 C sources: ${BLAKE3_C_DIR}")

add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
# The assembly is not instrumented; keep sanitizer and fuzzer flags off this target's C code
# too, so the hot loops run at their real speed even in the dev build.
set_target_properties(blake3 PROPERTIES C_VISIBILITY_PRESET hidden)
target_compile_options(blake3 PRIVATE -O3 -fno-sanitize=all)
add_library(blake3::blake3 ALIAS blake3)
