# What `cmake --install` puts on a machine, and the Debian packages CPack makes
# from it. The "miner" component is what runs on a mining machine: the binary,
# its man page, the systemd unit, the alerting rules and the documentation.
# The local test pool and the benchmark go into the separate "tools" component.

include(GNUInstallDirs)
include(PackageDocs)

set(varnholt_miner_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnholt-cpu-miner)
set(varnholt_tools_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnholt-cpu-miner-tools)

# The packages ship stripped programs: CPACK_STRIP_FILES has CPack install
# with CMAKE_INSTALL_DO_STRIP, and CMake's own rule strips each program with
# CMAKE_STRIP. The second strip takes out what Debian's dh_strip takes out
# too (.comment, .note), and stops the install when it fails: CMake's rule
# ignores a failure, such as the host's strip given a cross build's binary,
# which would ship it unstripped. A cross build's CMAKE_STRIP is the one
# beside the cross compiler (aarch64-linux-gnu-strip).
# No -dbgsym package: the release build has no debug information (-O3, no
# -g), so one would hold only the symbol tables; a crash is read with a build
# of the tests preset (RelWithDebInfo) from the same commit.
set(CPACK_STRIP_FILES ON)
# A miner that takes the pool's port from --pool-url (VARNHOLT_POOL_PORT=0)
# is for the tests: it is neither installed nor packaged (below).
if(VARNHOLT_POOL_PORT EQUAL 0)
  install(CODE "message(FATAL_ERROR \"this build takes the pool's port from --pool-url \"
    \"(VARNHOLT_POOL_PORT=0, for the tests): it is not installed\")" ALL_COMPONENTS)
endif()
function(varnholt_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${component})
endfunction()

varnholt_install_program(varnholt-cpu-miner miner)
install(FILES ${varnholt_package_docs}/man/varnholt-cpu-miner.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT miner)
# Under the /usr prefix of the package this is /usr/lib/systemd/system, where
# systemd looks for the units of packages.
# The unit allows the network only to the pool host this build is for.
configure_file(${CMAKE_SOURCE_DIR}/deploy/varnholt-cpu-miner@.service.in
               ${CMAKE_BINARY_DIR}/deploy/varnholt-cpu-miner@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/deploy/varnholt-cpu-miner@.service
        DESTINATION lib/systemd/system COMPONENT miner)
# Read by Prometheus and Grafana where they run, not by the miner: data, not documentation,
# so that a system that drops /usr/share/doc keeps it.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/prometheus/alerts.yml
              ${CMAKE_SOURCE_DIR}/deploy/grafana/varnholt-cpu-miner.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/varnholt-cpu-miner COMPONENT miner)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/fleet.md
              ${CMAKE_SOURCE_DIR}/docs/operating.md
              ${CMAKE_SOURCE_DIR}/deploy/miner.env.example
              ${CMAKE_SOURCE_DIR}/deploy/kubernetes/daemonset.yaml
              ${varnholt_package_docs}/miner/copyright
              ${varnholt_package_docs}/changelog.gz
        DESTINATION ${varnholt_miner_doc_dir} COMPONENT miner)

foreach(tool IN ITEMS varnholt-testpool varnholt-bench)
  if(TARGET ${tool})
    varnholt_install_program(${tool} tools)
    install(FILES ${varnholt_package_docs}/man/${tool}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()
install(FILES ${varnholt_package_docs}/tools/copyright ${varnholt_package_docs}/changelog.gz
        DESTINATION ${varnholt_tools_doc_dir} COMPONENT tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnholt-cpu-miner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "varnholt-cpu-miner developers")
set(CPACK_PACKAGE_CONTACT "varnholt-cpu-miner developers <miner@varnholt.invalid>")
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
include(PackageDescriptions)
set(CPACK_DEBIAN_MINER_PACKAGE_NAME varnholt-cpu-miner)
set(CPACK_DEBIAN_MINER_FILE_NAME varnholt-cpu-miner_${PROJECT_VERSION}_${varnholt_deb_arch}.deb)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varnholt-cpu-miner-tools)
set(CPACK_DEBIAN_TOOLS_FILE_NAME varnholt-cpu-miner-tools_${PROJECT_VERSION}_${varnholt_deb_arch}.deb)
if(VARNHOLT_POOL_PORT EQUAL 0)
  # cpack in such a build folder stops with this message.
  file(WRITE ${CMAKE_BINARY_DIR}/CPackConfig.cmake
       "message(FATAL_ERROR \"this build takes the pool's port from --pool-url \"\n"
       "  \"(VARNHOLT_POOL_PORT=0, for the tests): no packages from it\")\n")
else()
  include(CPack)
endif()
