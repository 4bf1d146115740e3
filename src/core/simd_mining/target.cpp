#include "core/simd_mining/target.hpp"

#include <algorithm>
#include <cstdint>

namespace varnholt {

bool meets_target(const Hash& hash, const Hash& target) {
    // Bytes compare as unsigned; the first difference decides.
    return std::lexicographical_compare(hash.begin(), hash.end(), target.begin(), target.end());
}

double chance_between(const Hash& from, const Hash& below) {
    if (!meets_target(from, below))
        return 0.0;
    // The difference exactly, then as a fraction of 2^256 from its least
    // significant byte up: each step divides by 256, which a double does
    // without rounding, so only the additions round.
    double chance = 0.0;
    unsigned borrow = 0;
    for (std::size_t i = below.size(); i-- > 0;) {
        const unsigned subtrahend = from[i] + borrow;
        borrow = below[i] < subtrahend ? 1 : 0;
        const auto digit = static_cast<std::uint8_t>(below[i] + 256 * borrow - subtrahend);
        chance = (chance + digit) / 256.0;
    }
    return chance;
}

double chance_to_meet(const Hash& target) {
    return chance_between(Hash{}, target);
}

}  // namespace varnholt
