# Applies VARNHOLT_SANITIZE to everything built after this point, the BLAKE3
# library included. Only the vector kernels' own files opt out (see
# src/core/simd_mining): they touch nothing but their own stack frame.
if(VARNHOLT_SANITIZE)
  add_compile_options(-fsanitize=${VARNHOLT_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VARNHOLT_SANITIZE})
  # Reports need file and line; the line tables (-g1) give them. Full debug
  # information would double the compile time and add nothing to a report;
  # a Debug or RelWithDebInfo build keeps its own choice.
  if(NOT CMAKE_BUILD_TYPE MATCHES "Deb")
    add_compile_options(-g1)
  endif()
endif()

# A fuzzer is only as good as the coverage it sees: every library it reaches
# (the readers under test most of all) is instrumented for libFuzzer, not
# only the fuzz target's own file.
if(VARNHOLT_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
