# Builds the official BLAKE3 C implementation that Debian ships inside
# librust-blake3-dev into a static library. The folder is the one Debian 12's
# package installs, named by its version: a different version is a different
# hash implementation under the miner's proof of work, so it has to be chosen
# on purpose (VARNHOLT_BLAKE3_DIR), never picked up because it happens to be
# there.
set(VARNHOLT_BLAKE3_PACKAGE_DIR /usr/share/cargo/registry/blake3-1.3.1/c)
set(VARNHOLT_BLAKE3_DIR ${VARNHOLT_BLAKE3_PACKAGE_DIR} CACHE PATH
    "Folder holding the official BLAKE3 C sources (blake3.h, blake3_dispatch.c, ...)")
foreach(_blake3_file blake3.h blake3.c blake3_dispatch.c blake3_portable.c)
  if(NOT EXISTS ${VARNHOLT_BLAKE3_DIR}/${_blake3_file})
    if(VARNHOLT_BLAKE3_DIR STREQUAL VARNHOLT_BLAKE3_PACKAGE_DIR)
      message(FATAL_ERROR "BLAKE3 C sources not found: ${VARNHOLT_BLAKE3_DIR}/${_blake3_file} "
              "is missing. Install Debian's librust-blake3-dev 1.3.1 (scripts/setup), or give "
              "the folder of another copy with -DVARNHOLT_BLAKE3_DIR=...")
    endif()
    message(FATAL_ERROR "BLAKE3 C sources not found: VARNHOLT_BLAKE3_DIR=${VARNHOLT_BLAKE3_DIR} "
            "has no ${_blake3_file}")
  endif()
endforeach()

add_library(varnholt_blake3 STATIC
  ${VARNHOLT_BLAKE3_DIR}/blake3.c
  ${VARNHOLT_BLAKE3_DIR}/blake3_dispatch.c
  ${VARNHOLT_BLAKE3_DIR}/blake3_portable.c)
# Each architecture's own vector code, as the library's build selects it.
if(VARNHOLT_ARM64)
  target_sources(varnholt_blake3 PRIVATE ${VARNHOLT_BLAKE3_DIR}/blake3_neon.c)
  target_compile_definitions(varnholt_blake3 PUBLIC BLAKE3_USE_NEON=1)
else()
  target_sources(varnholt_blake3 PRIVATE
    ${VARNHOLT_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${VARNHOLT_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${VARNHOLT_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${VARNHOLT_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
endif()
# SYSTEM keeps the library's own warnings out of our builds.
target_include_directories(varnholt_blake3 SYSTEM PUBLIC ${VARNHOLT_BLAKE3_DIR})
set_target_properties(varnholt_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
unset(_blake3_headers)
unset(_blake3_newest)
unset(_blake3_default_dir)
