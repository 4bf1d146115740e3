#include "testpool/targets.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/types/hex.hpp"

namespace varnholt::testpool {

Hash target_for_one_in(std::uint32_t divisor) {
    Hash target;
    if (divisor <= 1) {
        target.fill(0xff);
        return target;
    }
    // Long division of 2^256 one base-256 digit at a time: the leading 1 is
    // carried in as the first remainder, so the quotient fits in 32 bytes.
    std::uint64_t remainder = 1;
    for (std::uint8_t& digit : target) {
        const std::uint64_t current = remainder * 256;
        digit = static_cast<std::uint8_t>(current / divisor);
        remainder = current % divisor;
    }
    return target;
}

Result<Hash> parse_target(std::string_view text) {
    if (text.size() != 2 * HASH_BYTES)
        return Error("a target must be 64 hex digits, got " + std::to_string(text.size()));
    Result<std::vector<std::uint8_t>> bytes = decode_hex(text);
    if (!bytes)
        return bytes.error().wrapped_in("a target must be 64 hex digits");
    Hash target;
    std::copy(bytes->begin(), bytes->end(), target.begin());
    return target;
}

bool meets_target(const Hash& hash, const Hash& target) {
    return std::memcmp(hash.data(), target.data(), HASH_BYTES) < 0;
}

}  // namespace varnholt::testpool
