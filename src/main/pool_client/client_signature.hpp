#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnholt {

// Signed ahead of the address so that these signatures cannot be replayed as
// signatures over anything else made with the same key.
inline constexpr std::string_view SIG_DOMAIN = "varnholt_miner_v2";
inline constexpr std::size_t SIGNED_MESSAGE_BYTES = SIG_DOMAIN.size() + 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;

using SignedMessage = std::array<std::uint8_t, SIGNED_MESSAGE_BYTES>;
using Signature = std::array<std::uint8_t, SIGNATURE_BYTES>;
using PublicKey = std::array<std::uint8_t, PUBLIC_KEY_BYTES>;

// The `sig` value sent beside a payout address: 128 lowercase hex digits of
// the Ed25519 signature over SIG_DOMAIN and the address bytes, made with the
// program's signing seed; empty when the trimmed text is not 64 hex digits.
// Safe to call from any thread.
[[nodiscard]] std::string client_signature(std::string_view address_text);

// The 49 bytes that client_signature signs, or nothing for a text that is
// not 64 hex digits after trimming.
[[nodiscard]] std::optional<SignedMessage> signed_message(std::string_view address_text);

// Pure Ed25519 (no context, no pre-hash). Every copy of the secret key is wiped.
[[nodiscard]] Signature ed25519_sign(std::span<const std::uint8_t, 32> seed,
                                     std::span<const std::uint8_t> message);
[[nodiscard]] PublicKey ed25519_public_key(std::span<const std::uint8_t, 32> seed);

// The public key that matches the program's signing seed.
[[nodiscard]] PublicKey signing_public_key();

}  // namespace varnholt
