#pragma once

#include <string>

namespace varnholt {

// True when the processor has AVX2 and the operating system saves the AVX
// register state. Computed once per process (thread-safe), then cached: the
// processor does not change under a running program.
[[nodiscard]] bool eight_lane_available();

// True when the processor has AVX-512F and the operating system saves the
// opmask and the full 512-bit register state. Computed once, like the above.
[[nodiscard]] bool wide_lane_available();

// True on 64-bit ARM, where every processor has NEON (Advanced SIMD).
[[nodiscard]] bool neon_available();

// The processor's brand string (on x86-64 CPUID leaves 0x80000002 to
// 0x80000004, on ARM the core named by /proc/cpuinfo: see
// arm_processor_name.hpp), trimmed; empty when there is none.
[[nodiscard]] std::string processor_brand();

}  // namespace varnholt
