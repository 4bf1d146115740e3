# Cross build for 64-bit ARM Linux from an x86-64 Debian machine: Debian's
# cross compiler and the arm64 libraries installed through multiarch
# (scripts/setup --arm64). Programs built here run under qemu-user, which
# CMake uses to list and run the tests.
#
#   cmake --preset arm64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and their pkg-config files from the arm64 multiarch folders only;
# headers are shared with the host (/usr/include) and found there.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake)

# The arm64 loader and libraries live where multiarch puts them, so the
# host's root is the emulator's root too.
find_program(VARNHOLT_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VARNHOLT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNHOLT_QEMU_AARCH64})
endif()
