# What `cmake --install` puts on a machine, and the Debian packages CPack makes
# from it. The "miner" component is what runs on a mining machine: the binary,
# its man page, the systemd unit and the documentation. The local test pool and
# the benchmark go into the separate "tools" component.

include(GNUInstallDirs)

# The man page is made from the program's own --help and --version text.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_page ${CMAKE_BINARY_DIR}/man/varnholt-cpu-miner.1)
  # A cross-built miner answers --help under its emulator, through a wrapper
  # of the same name (help2man names the page after the program it runs).
  set(man_program $<TARGET_FILE:varnholt-cpu-miner>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 man_emulator)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/man/wrapper/varnholt-cpu-miner
         CONTENT "#!/bin/sh\nexec ${man_emulator} $<TARGET_FILE:varnholt-cpu-miner> \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set(man_program ${CMAKE_BINARY_DIR}/man/wrapper/varnholt-cpu-miner)
  endif()
  add_custom_command(
    OUTPUT ${man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr
            --name "CPU miner for the Varnholt chain's mining pool"
            --output ${man_page} ${man_program}
    COMMAND gzip -9nf ${man_page}
    DEPENDS varnholt-cpu-miner
    COMMENT "Writing the man page from --help"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT miner)
else()
  message(STATUS "help2man not found: no man page (scripts/setup installs it)")
endif()

install(TARGETS varnholt-cpu-miner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT miner)
# Under the /usr prefix of the package this is /usr/lib/systemd/system, where
# systemd looks for the units of packages.
# The unit allows the network only to the pool host this build is for.
configure_file(${CMAKE_SOURCE_DIR}/deploy/varnholt-cpu-miner@.service.in
               ${CMAKE_BINARY_DIR}/deploy/varnholt-cpu-miner@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/deploy/varnholt-cpu-miner@.service
        DESTINATION lib/systemd/system COMPONENT miner)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/fleet.md
              ${CMAKE_SOURCE_DIR}/docs/operating.md
              ${CMAKE_SOURCE_DIR}/deploy/miner.env.example
              ${CMAKE_SOURCE_DIR}/deploy/kubernetes/daemonset.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnholt-cpu-miner COMPONENT miner)

if(TARGET varnholt-testpool)
  install(TARGETS varnholt-testpool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET varnholt-bench)
  install(TARGETS varnholt-bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnholt-cpu-miner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "varnholt-cpu-miner developers")
set(CPACK_PACKAGE_CONTACT "varnholt-cpu-miner developers <miner@varnholt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CPU miner for the Varnholt chain's mining pool")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL miner tools)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The Debian name of the architecture built for: amd64, or arm64 for a
# native or cross build for 64-bit ARM.
if(VARNHOLT_ARM64)
  set(varnholt_deb_arch arm64)
else()
  set(varnholt_deb_arch amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${varnholt_deb_arch})
# Runtime dependencies (libcurl, libsodium, libstdc++ ...) come from the
# binaries themselves, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MINER_PACKAGE_NAME varnholt-cpu-miner)
set(CPACK_DEBIAN_MINER_FILE_NAME varnholt-cpu-miner_${PROJECT_VERSION}_${varnholt_deb_arch}.deb)
set(CPACK_DEBIAN_MINER_DESCRIPTION
    "CPU miner for the Varnholt chain's mining pool\n Mines on every core (AVX-512, AVX2 or plain x86-64; NEON on 64-bit ARM),\n reports shares and blocks, abandons stale work, and runs under systemd as\n varnholt-cpu-miner@<worker>.service.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varnholt-cpu-miner-tools)
set(CPACK_DEBIAN_TOOLS_FILE_NAME varnholt-cpu-miner-tools_${PROJECT_VERSION}_${varnholt_deb_arch}.deb)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Local test pool and benchmark for varnholt-cpu-miner\n varnholt-testpool serves work on the loopback and checks every share and\n block; varnholt-bench measures the hash rate of each mining path.")
include(CPack)
