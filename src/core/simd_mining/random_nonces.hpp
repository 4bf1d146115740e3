#pragma once

#include <cstdint>
#include <span>

namespace varnholt {

// Fills `nonces` with fresh 64-bit values from the operating system's
// cryptographically secure generator. Safe from any thread once
// prepare_random_nonces() has run.
void draw_random_nonces(std::span<std::uint64_t> nonces);

// Initialises the generator; call before mining threads start. Idempotent.
void prepare_random_nonces();

}  // namespace varnholt
