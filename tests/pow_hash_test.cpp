#include <gtest/gtest.h>

#include <cstdint>

#include "core/simd_mining/known_answers.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/types/hex.hpp"
#include "support/chain_oracle.hpp"

namespace varnholt {
namespace {

using test::general_hasher_chain;

// The chain's published answers, computed independently of this code base
// with the official library's general hasher (the full 1,000,001
// evaluations), as the miner's kernels are checked against them.
class PowHashKnownAnswer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PowHashKnownAnswer, FullChainMatchesIndependentAnswerAndGeneralHasher) {
    const PowKnownAnswer& answer = pow_known_answers()[GetParam()];
    EXPECT_EQ(pow_hash(answer.input, answer.nonce), answer.final_hash);
    EXPECT_EQ(general_hasher_chain(answer.input, answer.nonce, POW_ITERATIONS), answer.final_hash);
}

INSTANTIATE_TEST_SUITE_P(Full, PowHashKnownAnswer,
                         ::testing::Range(std::size_t{0}, pow_known_answers().size()));

TEST(PowHash, PublishedAnswersAsTheChainWritesThem) {
    struct Written {
        const char* input;
        std::uint64_t nonce;
        const char* final_hash;
    };
    const Written written[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", 0,
         "a713dea125b1e8bf085776df4a201a2021745a72a324f3984a7d16083d691369"},
        {"0000000000000000000000000000000000000000000000000000000000000000", 1,
         "8ac4d9effd5052aa95505848f8ce6995b5f6a708bdab3b0994a161d58ee419b9"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 18446744073709551615u,
         "746cd516f24dd3496c9af4d489c2e29068f88f93bc4bc9101ed5af01b23922ef"},
        {"42744dae538aef5aacbb0d92a6be36b368f8de11c0dc81b39b66c4d07333e169", 4294967296u,
         "e8a3ed73aed53e480572cd20ec8720714d625f7d098f47fa5d3136089540c0d3"},
    };
    const auto answers = pow_known_answers();
    ASSERT_EQ(answers.size(), std::size(written));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(to_hex(answers[i].input), written[i].input);
        EXPECT_EQ(answers[i].nonce, written[i].nonce);
        EXPECT_EQ(to_hex(answers[i].final_hash), written[i].final_hash);
    }
}

TEST(PowHash, FirstEvaluationHashesInputAndLittleEndianNonce) {
    // BLAKE3 of 32 zero bytes followed by 01 00 00 00 00 00 00 00 (b3sum).
    EXPECT_EQ(to_hex(detail::pow_hash_with_rehashes(Hash{}, 1, 0)),
              "5469679938a702cfd12d8b4873945d1173b3ab1ba86258ecadc86cf3ea067583");
}

TEST(PowHash, ShortChainsMatchGeneralHasherForManyInputs) {
    Hash input{};
    // Gives 3, 10, 17 and so on up to 220 for byte 31: no two bytes are equal, so a misplaced one
    // changes the hash.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(7 * i + 3);
    // Values on either side of byte and word edges: a nonce cut to 32 bits would turn 0x100000000
    // into 0.
    const std::uint64_t nonces[] = {
        0,         1, 0xff, 0x100, 0xffffffff, 0x100000000, 0x8000000000000000, 0xdeadbeefcafef00d,
        UINT64_MAX};
    for (std::uint64_t rehashes : {0u, 1u, 2u, 17u, 1000u}) {
        for (std::uint64_t nonce : nonces) {
            EXPECT_EQ(detail::pow_hash_with_rehashes(input, nonce, rehashes),
                      general_hasher_chain(input, nonce, rehashes))
                << "nonce " << nonce << " rehashes " << rehashes;
        }
    }
}

TEST(PowHash, OneRehashMoreOrLessChangesTheResult) {
    const PowKnownAnswer& answer = pow_known_answers()[1];
    EXPECT_NE(detail::pow_hash_with_rehashes(answer.input, answer.nonce, POW_ITERATIONS - 1),
              answer.final_hash);
    EXPECT_NE(detail::pow_hash_with_rehashes(answer.input, answer.nonce, POW_ITERATIONS + 1),
              answer.final_hash);
}

}  // namespace
}  // namespace varnholt
