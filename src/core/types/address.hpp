#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/result.hpp"

namespace varnholt {

inline constexpr std::size_t ADDRESS_BYTES = 32;
inline constexpr std::size_t ADDRESS_CHECKSUM_BYTES = 4;

// A payout address: the account the pool credits. Copied by value.
struct Address {
    std::array<std::uint8_t, ADDRESS_BYTES> bytes{};

    friend auto operator<=>(const Address&, const Address&) = default;
};

// Reads 64 hex digits, or 72 whose last 8 are the first 4 bytes of the BLAKE3
// hash of the address. The caller trims surrounding white space first.
[[nodiscard]] Result<Address> parse_address(std::string_view text);

// The canonical text: 64 lowercase hex digits, no checksum.
[[nodiscard]] std::string address_to_text(const Address& address);

// The 72-digit form (address and checksum), for building test fixtures and settings.
[[nodiscard]] std::string address_to_checksummed_text(const Address& address);

}  // namespace varnholt
