# Builds the official BLAKE3 C implementation that Debian ships inside
# librust-blake3-dev into a static library. The version folder is found by glob
# so that a Debian update does not break the build.
file(GLOB _blake3_headers /usr/share/cargo/registry/blake3-*/c/blake3.h)
# A folder given on the command line wins; without one the newest Debian copy.
if(_blake3_headers)
  list(SORT _blake3_headers COMPARE NATURAL ORDER DESCENDING)
  list(GET _blake3_headers 0 _blake3_newest)
  get_filename_component(_blake3_default_dir ${_blake3_newest} DIRECTORY)
elseif(NOT VARNHOLT_BLAKE3_DIR)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/setup)")
endif()
set(VARNHOLT_BLAKE3_DIR ${_blake3_default_dir} CACHE PATH
    "Folder holding the official BLAKE3 C sources (blake3.h, blake3_dispatch.c, ...)")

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
