# The documents each Debian package carries beside its programs: manual pages,
# the machine-readable copyright file and the changelog, all from
# packaging/ and docs/man/. Included by Packaging.cmake, which installs them.

set(varnholt_package_docs ${CMAKE_BINARY_DIR}/package-docs)

# A page or changelog left at an older version would ship stale text under a
# new version number: the build stops until it is brought up to date.
function(varnholt_require_version file pattern)
  file(STRINGS ${file} lines REGEX "${pattern}" LIMIT_COUNT 1)
  string(REGEX MATCH "${pattern}" match "${lines}")
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} is for version '${CMAKE_MATCH_1}', the project is "
                        "${PROJECT_VERSION}: add its entry or change its version and date")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()

# Without a name or time stamp in the gzip header (gzip -n), the same sources
# give the same package bytes.
function(varnholt_gzip source output)
  get_filename_component(plain_dir ${output} DIRECTORY)
  get_filename_component(plain_name ${output} NAME_WLE)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${plain_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain_dir}/${plain_name}
    COMMAND gzip -9nf ${plain_dir}/${plain_name}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# One DEP-5 file: the header, the Files paragraph of each work named, then a
# License paragraph for every license those paragraphs name, each once, as
# the format wants a short name used in a License field defined in the file.
function(varnholt_copyright_file output)
  set(dir ${CMAKE_SOURCE_DIR}/packaging/copyright)
  set(sources ${dir}/header)
  file(READ ${dir}/header text)
  set(licenses "")
  foreach(work IN LISTS ARGN)
    list(APPEND sources ${dir}/works/${work})
    file(READ ${dir}/works/${work} paragraph)
    string(APPEND text "\n${paragraph}")
    file(STRINGS ${dir}/works/${work} expressions REGEX "^License: ")
    list(TRANSFORM expressions REPLACE "^License: " "")
    string(REGEX REPLACE " (or|and) " ";" names "${expressions}")
    list(APPEND licenses ${names})
  endforeach()
  list(REMOVE_DUPLICATES licenses)
  foreach(license IN LISTS licenses)
    list(APPEND sources ${dir}/licenses/${license})
    file(READ ${dir}/licenses/${license} paragraph)
    string(APPEND text "\n${paragraph}")
  endforeach()
  file(GENERATE OUTPUT ${output} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
endfunction()

# The programs of each package; the tools are absent from a build that uses
# a test pool built elsewhere or leaves the benchmarks out.
set(varnholt_man_pages varnholt-cpu-miner)
foreach(tool IN ITEMS varnholt-testpool varnholt-bench)
  if(TARGET ${tool})
    list(APPEND varnholt_man_pages ${tool})
  endif()
endforeach()

set(varnholt_package_doc_files "")
foreach(page IN LISTS varnholt_man_pages)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  varnholt_require_version(${source} "^\\.TH [^\"]*\"varnholt\\\\-cpu\\\\-miner ([^\"]*)\"")
  varnholt_gzip(${source} ${varnholt_package_docs}/man/${page}.1.gz)
  list(APPEND varnholt_package_doc_files ${varnholt_package_docs}/man/${page}.1.gz)
endforeach()

set(changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
varnholt_require_version(${changelog} "^varnholt-cpu-miner \\(([^)]*)\\)")
varnholt_gzip(${changelog} ${varnholt_package_docs}/changelog.gz)
list(APPEND varnholt_package_doc_files ${varnholt_package_docs}/changelog.gz)
add_custom_target(package_docs ALL DEPENDS ${varnholt_package_doc_files})

# Every program links libsodium and has BLAKE3, nlohmann-json and CLI11
# compiled in; `ldd` on each shows the shared libraries below.
set(varnholt_compiled_in blake3 nlohmann-json cli11)
varnholt_copyright_file(${varnholt_package_docs}/miner/copyright
  varnholt-cpu-miner ${varnholt_compiled_in} libcurl libmicrohttpd libsodium libsystemd)
set(varnholt_tools_works varnholt-cpu-miner ${varnholt_compiled_in} libsodium)
if(TARGET varnholt-testpool)
  list(APPEND varnholt_tools_works cpp-httplib)
endif()
varnholt_copyright_file(${varnholt_package_docs}/tools/copyright ${varnholt_tools_works})
unset(changelog)
