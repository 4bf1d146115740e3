#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/types/address.hpp"
#include "core/types/result.hpp"

namespace varnholt::testpool {

using PublicKey = std::array<std::uint8_t, 32>;

enum class SigStatus { Valid, Invalid, Empty };

[[nodiscard]] std::string_view sig_status_text(SigStatus status);

// Exactly 64 hex digits.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// Ed25519 over "varnholt_miner_v2" and the 32 address bytes. Any text that is
// not 128 hex digits, or that does not verify, is Invalid; only "" is Empty.
// libsodium must have been started (sodium_init) before the first call.
[[nodiscard]] SigStatus check_signature(const PublicKey& key, const Address& address,
                                        std::string_view sig_hex);

}  // namespace varnholt::testpool
