# Applies VARNHOLT_SANITIZE to everything built after this point, the BLAKE3
# library included. Only the two hashing kernels opt out (see
# src/core/simd_mining): they touch nothing but their own stack frame.
if(VARNHOLT_SANITIZE)
  set(_flags -fsanitize=${VARNHOLT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${VARNHOLT_SANITIZE})
  unset(_flags)
endif()
