# A static library of the miner's own sources. Its headers are included by
# their path below src/ ("core/…", "main/…"), by the library itself and by
# whatever links it, which is what every library of the tree shares.
function(varnholt_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
