#pragma once

namespace varnholt {

// True when the processor has AVX2 and the operating system saves the AVX
// register state. Computed once per process (thread-safe), then cached: the
// one piece of global state of the mining engine.
[[nodiscard]] bool eight_lane_available();

// True when the processor has AVX-512F and the operating system saves the
// opmask and the full 512-bit register state. Computed once, like the above.
[[nodiscard]] bool wide_lane_available();

}  // namespace varnholt
