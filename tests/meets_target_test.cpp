/*
 * Checks that meets_target treats hash and target as 32-byte unsigned numbers, most significant
 * byte first, and accepts only a hash strictly below the target. Each table row becomes one named
 * test, with its values built so that the decision falls on the first byte, on the last, or on
 * equality.
 */
#include "core/simd_mining/target.hpp"

#include <gtest/gtest.h>

namespace varnholt {
namespace {

Hash filled(std::uint8_t first, std::uint8_t rest) {
    Hash hash;
    hash.fill(rest);
    hash[0] = first;
    return hash;
}

// The first 31 bytes are zero, so two such values differ only at the very end of the comparison.
Hash with_last(std::uint8_t last) {
    Hash hash{};
    hash[31] = last;
    return hash;
}

struct TargetCase {
    const char* name;
    Hash hash;
    Hash target;
    bool meets;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class MeetsTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MeetsTarget, ComparesAsBigEndianStrictlyBelow) {
    EXPECT_EQ(meets_target(GetParam().hash, GetParam().target), GetParam().meets);
}

// In first_byte_decides, 00 against 01 settles it although every later hash byte is greater. In
// bytes_compare_unsigned, 0x80 read as signed would be negative and lose to 0x7f.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetsTarget,
    ::testing::Values(
        TargetCase{"equal_is_not_enough", filled(0x12, 0x34), filled(0x12, 0x34), false},
        TargetCase{"zero_target_never_met_by_zero", Hash{}, Hash{}, false},
        TargetCase{"zero_target_never_met", filled(0, 0), Hash{}, false},
        TargetCase{"first_byte_decides", filled(0x00, 0xff), filled(0x01, 0x00), true},
        TargetCase{"greater_first_byte_fails", filled(0x02, 0x00), filled(0x01, 0xff), false},
        TargetCase{"last_byte_decides_below", with_last(1), with_last(2), true},
        TargetCase{"last_byte_decides_above", with_last(2), with_last(1), false},
        TargetCase{"bytes_compare_unsigned", filled(0x7f, 0xff), filled(0x80, 0x00), true},
        TargetCase{"max_target_met_by_all_but_max", filled(0xff, 0xfe), filled(0xff, 0xff), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnholt
