// The table of kernels and the self-check that picks the one the miner uses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/simd_mining/kernel_choice.hpp"
#include "core/simd_mining/known_answers.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "support/mining_kernels.hpp"
#include "support/stand_in_kernels.hpp"

namespace varnholt {
namespace {

using namespace test::stand_in;

struct KernelRow {
    std::string_view name;
    MiningTier tier;
    std::size_t lanes;
    // Name of another row, the one this kernel is measured against. The rows form chains:
    // wide_generated leads to wide, and wide to scalar.
    std::string_view reference;
    bool mines;
};

// This architecture's kernels, in the order the miner prefers them.
#if defined(__aarch64__)
const std::vector<KernelRow> EXPECTED_KERNELS = {
    {"neon", MiningTier::Neon, 8, "scalar", true},
    {"scalar", MiningTier::Scalar, 4, "", true},
};
#else
// Rows are compared by position, so a kernel added to the table needs its row at the same place
// here. Of the two AVX2 kernels the sixteen-lane one stands first, which makes it the choice for
// that tier.
const std::vector<KernelRow> EXPECTED_KERNELS = {
    {"wide", MiningTier::Avx512, 32, "scalar", true},
    {"wide_generated", MiningTier::Avx512, 32, "wide", false},
    {"sixteen_lane_asm", MiningTier::Avx2, 16, "eight_lane", true},
    {"eight_lane", MiningTier::Avx2, 8, "scalar", true},
    {"scalar", MiningTier::Scalar, 4, "", true},
};
#endif

TEST(HashingKernels, OneTableInTheOrderTheMinerPrefers) {
    const std::span<const HashingKernel> kernels = hashing_kernels();
    // Stops the test on a mismatch, because the loop indexes EXPECTED_KERNELS with positions from
    // the other table.
    ASSERT_EQ(kernels.size(), EXPECTED_KERNELS.size());
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        const HashingKernel& kernel = kernels[i];
        const KernelRow& row = EXPECTED_KERNELS[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kernel.name, row.name);
        EXPECT_EQ(kernel.tier, row.tier);
        EXPECT_EQ(kernel.lanes, row.lanes);
        EXPECT_EQ(kernel.reference, row.reference);
        EXPECT_EQ(kernel.mines, row.mines);
        // Compares addresses: the lookup must return the table's own entry, not a copy. This also
        // rules out two rows with one name, since one lookup cannot point at both.
        EXPECT_EQ(find_kernel(row.name), &kernel);
        // A kernel is measured against one of its own tier or a narrower one.
        if (const HashingKernel* reference = find_kernel(kernel.reference))
            EXPECT_LE(reference->tier, kernel.tier);
        else
            EXPECT_EQ(kernel.tier, MiningTier::Scalar) << "only the scalar chain has none";
    }
    EXPECT_EQ(&scalar_kernel(), &kernels.back());
    EXPECT_EQ(find_kernel("avx2"), nullptr) << "kernels and tiers have names of their own";
}

TEST(MiningTier, NamedByInstructionSet) {
    // The list takes its type from the first element, so that one must spell out std::pair; the
    // bare braces after it convert to the same type.
    for (const auto& [tier, name] : {std::pair{MiningTier::Avx512, "avx512"},
                                     {MiningTier::Avx2, "avx2"},
                                     {MiningTier::Neon, "neon"},
                                     {MiningTier::Scalar, "scalar"}})
        EXPECT_EQ(tier_name(tier), name);
    EXPECT_TRUE(tier_supported(MiningTier::Scalar));
    // Each architecture has its own vector tiers and never the other's.
    EXPECT_FALSE(tier_supported(MiningTier::Neon) &&
                 (tier_supported(MiningTier::Avx2) || tier_supported(MiningTier::Avx512)));
}

// States the choice by tier alone, from wide to narrow, without running a kernel. A tier counts
// only if the limit admits it and the processor supports it: with AVX2 but no AVX-512, a limit of
// Avx512 fails the first test on support and gives "sixteen_lane_asm". The comparisons rely on the
// order of the MiningTier enumerators, and the names must match the table's.
std::string_view expected_kernel_up_to(MiningTier widest) {
    if (widest >= MiningTier::Avx512 && tier_supported(MiningTier::Avx512))
        return "wide";
    if (widest >= MiningTier::Avx2 && tier_supported(MiningTier::Avx2))
        return "sixteen_lane_asm";
    if (widest >= MiningTier::Neon && tier_supported(MiningTier::Neon))
        return "neon";
    return "scalar";
}

TEST(KernelChoice, TheMinerUsesTheWidestKernelThatAgreesWithTheScalarChain) {
    const KernelChoice& choice = kernel_choice();
    EXPECT_EQ(choice.kernel->name, expected_kernel_up_to(WIDEST_TIER));
    EXPECT_TRUE(choice.disagreeing.empty());
    EXPECT_EQ(&mining_kernel(), choice.kernel);
    EXPECT_EQ(batch_size(), choice.kernel->lanes);
    for (const HashingKernel* kernel : test::supported_kernels())
        EXPECT_TRUE(agrees_with_scalar(*kernel)) << kernel->name;
    // Limited to a tier, the choice is that tier's first kernel: the
    // sixteen-lane one for AVX2, with the eight-lane one as its fallback.
    for (const MiningTier widest :
         {MiningTier::Scalar, MiningTier::Neon, MiningTier::Avx2, MiningTier::Avx512}) {
        const KernelChoice limited = choose_kernel(hashing_kernels(), widest);
        EXPECT_EQ(limited.kernel->name, expected_kernel_up_to(widest)) << tier_name(widest);
        EXPECT_TRUE(limited.disagreeing.empty());
    }
}

TEST(KernelChoice, AKernelThatDisagreesIsDroppedForTheNextInOrder) {
    const HashingKernel good{"good", MiningTier::Scalar, SCALAR_BATCH_SIZE, right, "", true};
    const HashingKernel bit{
        "one_bit_off", MiningTier::Scalar, SCALAR_BATCH_SIZE, one_bit_off, "good", true};
    const HashingKernel lane{
        "a_lane_short", MiningTier::Scalar, SCALAR_BATCH_SIZE, a_lane_short, "good", true};
    const HashingKernel swapped{
        "lanes_swapped", MiningTier::Scalar, SCALAR_BATCH_SIZE, lanes_swapped, "good", true};
    // This kernel and the next two have an entry that disagrees. If the self-check tried one of
    // them, its name would turn up among the disagreeing, so an empty list proves it was passed
    // over and not merely rejected.
    const HashingKernel unused{"unused", MiningTier::Scalar, SCALAR_BATCH_SIZE, one_bit_off, "good",
                               false};
    const HashingKernel foreign{
        "foreign", other_architecture(), SCALAR_BATCH_SIZE, one_bit_off, "good", true};
    const HashingKernel wider{"wider",     MiningTier::Avx2, SCALAR_BATCH_SIZE,
                              one_bit_off, "good",           true};
    struct Case {
        const char* name;
        std::vector<HashingKernel> kernels;
        MiningTier widest;
        std::string_view chosen;
        std::vector<std::string_view> disagreeing;
    };
    // In the first case three kernels are tried and listed before the fourth agrees. In the last
    // the list runs out after one_bit_off, and the answer is a kernel that was not in the list at
    // all.
    const std::vector<Case> cases = {
        {"each fault is dropped, in order",
         {bit, lane, swapped, good},
         WIDEST_TIER,
         "good",
         {"one_bit_off", "a_lane_short", "lanes_swapped"}},
        {"the first that agrees ends the check", {good, bit}, WIDEST_TIER, "good", {}},
        {"a kernel never mined with is never tried", {unused, good}, WIDEST_TIER, "good", {}},
        {"nor one the processor cannot run", {foreign, good}, WIDEST_TIER, "good", {}},
        {"nor one above the widest tier asked for", {wider, good}, MiningTier::Scalar, "good", {}},
        {"none agrees: the scalar chain", {bit}, WIDEST_TIER, "scalar", {"one_bit_off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KernelChoice choice = choose_kernel(c.kernels, c.widest);
        EXPECT_EQ(choice.kernel->name, c.chosen);
        // Names are compared, not addresses: each case holds copies of the kernels declared above,
        // so a pointer to the local bit would match nothing.
        std::vector<std::string_view> disagreeing;
        for (const HashingKernel* kernel : choice.disagreeing)
            disagreeing.push_back(kernel->name);
        EXPECT_EQ(disagreeing, c.disagreeing);
    }
    EXPECT_EQ(disagreement_line(bit),
              "self-check: the one_bit_off kernel disagrees with the scalar chain; not using it");
}

TEST(KernelChoice, AForcedKernelHashesTheBatchesUntilTheChoiceIsBack) {
    const KernelChoice& choice = kernel_choice();
    for (const HashingKernel* kernel : test::supported_kernels()) {
        // Needs a name: an unnamed temporary would be destroyed at the end of its statement,
        // before the checks. This one ends with each pass of the loop, so the next kernel is
        // forced afresh.
        const test::ForcedKernel forced(*kernel);
        EXPECT_TRUE(forced.forced()) << kernel->name;
        EXPECT_EQ(&mining_kernel(), kernel);
        EXPECT_EQ(batch_size(), kernel->lanes);
    }
    EXPECT_EQ(&mining_kernel(), choice.kernel);
    // Has the entry that agrees elsewhere, so its tier alone must account for the refusals below.
    const HashingKernel foreign{"foreign", other_architecture(), SCALAR_BATCH_SIZE, right, "",
                                true};
    EXPECT_FALSE(agrees_with_scalar(foreign));
    const test::ForcedKernel refused(foreign);
    EXPECT_FALSE(refused.forced());
    EXPECT_EQ(&mining_kernel(), choice.kernel)
        << "a kernel the processor cannot run changes nothing";
}

TEST(KnownAnswers, EveryKernelOfThisProcessorGivesThem) {
    for (const HashingKernel* kernel : test::supported_kernels())
        EXPECT_TRUE(gives_known_answers(*kernel)) << kernel->name;
}

TEST(KnownAnswers, AKernelWithAFaultFailsThem) {
    struct Case {
        HashingKernel kernel;
        bool gives;
    };
    // The first and last rows share the entry right and differ only in name and tier, so the last
    // must fail on the tier.
    const Case cases[] = {
        {{"good", MiningTier::Scalar, SCALAR_BATCH_SIZE, right, "", true}, true},
        {{"one_bit_off", MiningTier::Scalar, SCALAR_BATCH_SIZE, one_bit_off, "", true}, false},
        {{"a_lane_short", MiningTier::Scalar, SCALAR_BATCH_SIZE, a_lane_short, "", true}, false},
        {{"lanes_swapped", MiningTier::Scalar, SCALAR_BATCH_SIZE, lanes_swapped, "", true}, false},
        {{"short_chain", MiningTier::Scalar, SCALAR_BATCH_SIZE, one_rehash_short, "", true}, false},
        // The scalar chain itself, where the processor cannot run it.
        {{"foreign", other_architecture(), SCALAR_BATCH_SIZE, right, "", true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gives_known_answers(c.kernel), c.gives) << c.kernel.name;
}

}  // namespace
}  // namespace varnholt
