/*
 * Converts payout addresses between hex text and raw bytes, with an optional BLAKE3 checksum that
 * catches typing errors. Parsing and the checksummed output share one checksum function, so text
 * written here parses back to the same address.
 */
#include "core/types/address.hpp"

#include <algorithm>

#include "blake3.h"
#include "core/types/hex.hpp"

namespace varnholt {
namespace {

constexpr std::size_t PLAIN_DIGITS = 2 * ADDRESS_BYTES;
constexpr std::size_t CHECKSUMMED_DIGITS = 2 * (ADDRESS_BYTES + ADDRESS_CHECKSUM_BYTES);

std::array<std::uint8_t, ADDRESS_CHECKSUM_BYTES> checksum_of(const Address& address) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, address.bytes.data(), address.bytes.size());
    std::array<std::uint8_t, ADDRESS_CHECKSUM_BYTES> checksum{};
    // Asking BLAKE3 for 4 bytes yields the first 4 of its usual 32-byte hash.
    blake3_hasher_finalize(&hasher, checksum.data(), checksum.size());
    return checksum;
}

}  // namespace

Result<Address> parse_address(std::string_view text) {
    if (text.size() != PLAIN_DIGITS && text.size() != CHECKSUMMED_DIGITS) {
        return Error("Invalid address length: expected 64 or 72 characters, got " +
                     std::to_string(text.size()));
    }
    auto decoded = decode_hex(text);
    if (!decoded)
        return Error("Invalid hex: " + decoded.error().message());

    Address address;
    // The length check above leaves 32 or 36 decoded bytes, so this copy cannot run past the end.
    std::copy_n(decoded->begin(), ADDRESS_BYTES, address.bytes.begin());
    if (text.size() == CHECKSUMMED_DIGITS) {
        const auto expected = checksum_of(address);
        // In the long form, bytes 32 to 35 are the checksum that was typed.
        if (!std::equal(expected.begin(), expected.end(), decoded->begin() + ADDRESS_BYTES)) {
            return Error("Checksum mismatch! The address contains a typo.");
        }
    }
    return address;
}

std::string address_to_text(const Address& address) {
    return to_hex(address.bytes);
}

std::string address_to_checksummed_text(const Address& address) {
    return to_hex(address.bytes) + to_hex(checksum_of(address));
}

}  // namespace varnholt
