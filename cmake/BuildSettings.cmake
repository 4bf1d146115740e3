# A build folder inside the checkout, whatever its name, is never committed:
# it holds the generated signing seed.
if(NOT EXISTS "${CMAKE_BINARY_DIR}/.gitignore")
  file(WRITE "${CMAKE_BINARY_DIR}/.gitignore" "*\n")
endif()

# Values chosen when the program is built. They are checked here so that a bad
# value fails the configure step instead of producing a miner that cannot run.

set(VARNHOLT_POOL_HOST "127.0.0.1" CACHE STRING
    "The one pool host (IPv4 address literal) that --pool-url may name")
set(VARNHOLT_POOL_PORT "8090" CACHE STRING
    "The pool's port, which every request goes to; 0 (test builds only): the port --pool-url names")
set(VARNHOLT_DEV_ADDRESS
    "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d4ca88138"
    CACHE STRING "Developer payout address: 72 hex digits, address plus BLAKE3 checksum")
set(VARNHOLT_SIGNING_SEED_FILE "" CACHE FILEPATH
    "File holding the 64-hex-digit client signing seed; empty: a random development seed in the build tree")

set(_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
if(NOT VARNHOLT_POOL_HOST MATCHES "^${_octet}\\.${_octet}\\.${_octet}\\.${_octet}$")
  message(FATAL_ERROR "VARNHOLT_POOL_HOST must be an IPv4 address literal, got '${VARNHOLT_POOL_HOST}'")
endif()
unset(_octet)
if(NOT VARNHOLT_POOL_PORT MATCHES "^(0|[1-9][0-9]*)$" OR VARNHOLT_POOL_PORT GREATER 65535)
  message(FATAL_ERROR "VARNHOLT_POOL_PORT must be a port from 1 to 65535, or 0, got '${VARNHOLT_POOL_PORT}'")
endif()
# A miner that takes its port from --pool-url lets the tests give each test
# pool a free port; one that ships must talk to the pool's own port alone.
if(VARNHOLT_POOL_PORT EQUAL 0 AND NOT VARNHOLT_BUILD_TESTS)
  message(FATAL_ERROR "VARNHOLT_POOL_PORT=0 (the port --pool-url names) is for test builds "
                      "only; a build without the tests ships, and talks to the pool's own port")
endif()
if(NOT VARNHOLT_DEV_ADDRESS MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VARNHOLT_DEV_ADDRESS must be hex digits only")
endif()
string(LENGTH "${VARNHOLT_DEV_ADDRESS}" _dev_address_length)
if(NOT _dev_address_length EQUAL 72)
  # Not fatal: the miner then announces that the developer fee is off, which is
  # the documented behaviour for an address that does not parse.
  message(WARNING "VARNHOLT_DEV_ADDRESS has ${_dev_address_length} digits, not 72: the developer fee will be disabled")
endif()

# The signing seed is a secret: it never lives in the source tree and is never printed.
if(VARNHOLT_SIGNING_SEED_FILE)
  set(_seed_file "${VARNHOLT_SIGNING_SEED_FILE}")
else()
  # An owner-only folder, made before the seed is written into it.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated/secret")
  file(CHMOD "${CMAKE_BINARY_DIR}/generated/secret" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(_seed_file "${CMAKE_BINARY_DIR}/generated/secret/dev_signing_seed.hex")
  if(NOT EXISTS "${_seed_file}")
    file(READ /dev/urandom _seed_hex LIMIT 32 HEX)
    file(WRITE "${_seed_file}" "${_seed_hex}\n")
    file(CHMOD "${_seed_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
    unset(_seed_hex)
  endif()
  message(STATUS "Signing with a random development seed (${_seed_file}): a real pool will "
                 "not accept its signatures; set VARNHOLT_SIGNING_SEED_FILE for a release")
endif()
get_filename_component(_seed_file "${_seed_file}" ABSOLUTE)
string(FIND "${_seed_file}/" "${CMAKE_SOURCE_DIR}/" _seed_in_source)
string(FIND "${_seed_file}/" "${CMAKE_BINARY_DIR}/" _seed_in_build)
# Inside the source tree only a build's own generated development seed may be
# used: this build's, or another build folder's (the cross build signs with
# the native build's seed, so that both architectures' images sign alike).
set(_seed_of_a_build FALSE)
if(_seed_file MATCHES "/generated/secret/dev_signing_seed\\.hex$")
  get_filename_component(_seed_build_dir "${_seed_file}/../../.." ABSOLUTE)
  if(EXISTS "${_seed_build_dir}/CMakeCache.txt")
    set(_seed_of_a_build TRUE)
  endif()
endif()
if(_seed_in_source EQUAL 0 AND NOT _seed_in_build EQUAL 0 AND NOT _seed_of_a_build)
  message(FATAL_ERROR "VARNHOLT_SIGNING_SEED_FILE must lie outside the source tree")
endif()
if(NOT EXISTS "${_seed_file}")
  message(FATAL_ERROR "VARNHOLT_SIGNING_SEED_FILE does not exist: ${_seed_file}")
endif()
file(STRINGS "${_seed_file}" _seed_lines LIMIT_COUNT 1)
string(STRIP "${_seed_lines}" _seed_lines)
string(LENGTH "${_seed_lines}" _seed_length)
if(NOT _seed_length EQUAL 64 OR NOT _seed_lines MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VARNHOLT_SIGNING_SEED_FILE must hold exactly 64 hex digits")
endif()
set(VARNHOLT_SIGNING_SEED_PATH "${_seed_file}" CACHE INTERNAL "Resolved signing seed file")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_seed_file}")
# The seed is compiled into a generated source in the build tree (owner-only,
# rewritten only when the seed changes). Its bytes stay out of the cache.
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," VARNHOLT_SIGNING_SEED_BYTES "${_seed_lines}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/signing_seed.cpp.in
               ${CMAKE_BINARY_DIR}/generated/secret/signing_seed.cpp @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(VARNHOLT_SIGNING_SEED_BYTES)
unset(_seed_lines)
unset(_seed_length)
unset(_seed_file)
unset(_seed_build_dir)
unset(_seed_of_a_build)

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/varnholt/build_settings.hpp @ONLY)
add_library(varnholt_build_settings INTERFACE)
target_include_directories(varnholt_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
