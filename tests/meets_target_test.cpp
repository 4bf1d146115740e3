#include "core/simd_mining/target.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/simd_mining/found.hpp"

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

// What each nonce adds to the expected hits: a target's share of all 2^256
// hashes, exactly where a double can hold it.
TEST(TargetChance, TargetOverTwoToThe256) {
    const std::pair<Hash, double> cases[] = {
        {filled(0x80, 0x00), 0.5},
        {filled(0x40, 0x00), 0.25},
        {filled(0x04, 0x00), 1.0 / 64},  // the test pool's one in 64
        {filled(0x00, 0x00), 0.0},
        {with_last(1), std::ldexp(1.0, -256)},
        {filled(0x00, 0xff), (std::ldexp(1.0, 248) - 1) / std::ldexp(1.0, 256)},
        // 2^256 - 1 over 2^256 rounds to 1.
        {filled(0xff, 0xff), 1.0},
    };
    for (const auto& [target, chance] : cases)
        EXPECT_DOUBLE_EQ(chance_to_meet(target), chance) << int{target[0]} << " " << chance;
}

TEST(TargetChance, BetweenTwoTargets) {
    Hash below_carry{};
    below_carry[30] = 0x01;  // 256, just above 255 held in the last byte
    const std::tuple<Hash, Hash, double> cases[] = {
        {filled(0x40, 0x00), filled(0x80, 0x00), 0.25},        {Hash{}, filled(0x80, 0x00), 0.5},
        {with_last(0xff), below_carry, std::ldexp(1.0, -256)},  // a borrow across bytes
        {filled(0x80, 0x00), filled(0x80, 0x00), 0.0},          // equal: nothing between
        {filled(0x80, 0x00), filled(0x40, 0x00), 0.0},          // upside down
    };
    for (const auto& [from, below, chance] : cases)
        EXPECT_DOUBLE_EQ(chance_between(from, below), chance) << chance;
}

// A nonce's chance of each kind of hit, told apart as classify tells them.
TEST(TargetChance, HitChancesOfAJob) {
    const Hash one_in_4 = filled(0x40, 0x00);
    const Hash one_in_2 = filled(0x80, 0x00);
    const std::tuple<Hash, std::optional<Hash>, HitChances> cases[] = {
        {Hash{}, filled(0x04, 0x00), {1.0 / 64, 0.0}},
        {one_in_4, one_in_2, {0.25, 0.25}},     // a share is not a block as well
        {one_in_4, std::nullopt, {0.0, 0.25}},  // only blocks are sought
        {one_in_4, one_in_4, {0.0, 0.25}},      // a block-only pool's work
        {one_in_2, one_in_4, {0.0, 0.5}},       // every hit a block
    };
    for (const auto& [block, share, chances] : cases) {
        const HitChances got = hit_chances(block, share);
        EXPECT_DOUBLE_EQ(got.share, chances.share);
        EXPECT_DOUBLE_EQ(got.block, chances.block);
    }
}

}  // namespace
}  // namespace varnholt
