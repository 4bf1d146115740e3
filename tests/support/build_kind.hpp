#pragma once

namespace varnholt::test {

// What runs the tests, for the few that measure the process itself: a
// sanitizer's allocator keeps memory of its own, and under a user-mode
// emulator the resident memory is the emulator's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_SANITIZER = true;
#else
inline constexpr bool UNDER_SANITIZER = false;
#endif
#if defined(VARNHOLT_TESTS_EMULATED)
inline constexpr bool UNDER_EMULATOR = true;
#else
inline constexpr bool UNDER_EMULATOR = false;
#endif

}  // namespace varnholt::test
