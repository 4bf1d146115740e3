// The test pool judges the miner with code of its own: its batch text, its
// mining input and its chain are held to known answers here, and it refuses
// submissions that the miner's own reader would take but that are not the
// canonical text of the batch it sent.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <functional>
#include <string>

#include "core/types/condensed_batch.hpp"
#include "core/types/hex.hpp"
#include "core/types/json/batch_writer.hpp"
#include "core/types/json/record_text_reader.hpp"
#include "core/types/mining_input.hpp"
#include "main/pool_client/submission.hpp"
#include "support/chain_oracle.hpp"
#include "support/record_fixtures.hpp"
#include "testpool/batch_maker.hpp"
#include "testpool/batch_tree.hpp"
#include "testpool/json_text.hpp"
#include "testpool/mining_input_reference.hpp"
#include "testpool/proof_of_work.hpp"
#include "testpool/sent_batch.hpp"
#include "testpool/submission_verifier.hpp"
#include "testpool/targets.hpp"
#include "varnholt/signing_public_key.hpp"

namespace varnholt::testpool {
namespace {

using Json = nlohmann::json;
using test::hash_from_hex;

Hash filled(std::uint8_t byte) {
    Hash hash;
    hash.fill(byte);
    return hash;
}

struct MiningInputAnswer {
    const char* name;
    std::function<Batch()> batch;
    const char* mining_input;
};

void PrintTo(const MiningInputAnswer& answer, std::ostream* os) {
    *os << answer.name;
}

// Each answer was worked out step by step from the reduction's rules with
// b3sum over the bytes (xxd -r -p | b3sum), not with this code base.
const MiningInputAnswer MINING_INPUT_ANSWERS[] = {
    // head -c 136 /dev/zero | b3sum
    {"all_zero", [] { return Batch{}; },
     "628b73b1c26e2c178ca93b2ea5bd548b513160c09099af98bb8e0b0678f2876f"},
    // chain state H(01.. ‖ 02..), then H(00.. ‖ state ‖ 02.. ‖ LE64(1) ‖ 00..)
    {"state_root_only",
     [] {
         Batch batch;
         batch.prev_varnholt = filled(0x01);
         batch.state_root = filled(0x02);
         batch.timestamp = 1;
         return batch;
     },
     "d3183b08c9b5048f9e66ffd8ec73a990c859c9c29d7277b0f39cb3d306adb38f"},
    // H(H(01.. ‖ 03..) ‖ H(04.. ‖ LE64(5) ‖ 05..)); a zero state root is not absorbed
    {"commit_then_payout",
     [] {
         Batch batch;
         batch.prev_varnholt = filled(0x01);
         batch.transactions = {Commit{filled(0x03), 99}};
         batch.coinbase = {CoinbaseOutput{filled(0x04), 5, filled(0x05)}};
         batch.target = filled(0xff);
         return batch;
     },
     "b98812c3b937cdc7331e6d075c2a579b820a5859d09979721f45e011c830fbe6"},
    // A confidential input (its value not hashed) and an empty data burn:
    // H("CONFIDENTIAL" ‖ H(aa) ‖ 07.. ‖ 06..), H("DATABURN" ‖ LE64(3)), salt 08..
    {"confidential_input_and_burn",
     [] {
         const InputReveal input{Script{{0xaa}}, 9, filled(0x06), filled(0x07)};
         Batch batch;
         batch.transactions = {
             Reveal{{input}, {ScriptInputs{{{1, 2}}}}, {DataBurn{{}, 3}}, filled(0x08)}};
         return batch;
     },
     "ee880fcac0caefbf8eb567e68ff906361a344d8fdcef1a60646a0b21b76f1c2a"},
};

class PoolMiningInput : public ::testing::TestWithParam<MiningInputAnswer> {};

TEST_P(PoolMiningInput, IsTheKnownAnswer) {
    EXPECT_EQ(to_hex(reference_mining_input(GetParam().batch())), GetParam().mining_input);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, PoolMiningInput, ::testing::ValuesIn(MINING_INPUT_ANSWERS),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two reductions written apart agree on batches that hold every record kind.
TEST(PoolMiningInput, AgreesWithTheMinersOnRichBatches) {
    for (const Batch& batch :
         {test::rich_batch(), make_batch(1, filled(0x0f)), make_batch(12'345, filled(0x00))}) {
        EXPECT_EQ(reference_mining_input(batch), mining_input(batch_header(batch)));
    }
}

TEST(PoolChain, IsTheKnownAnswer) {
    // From the chain's published known answers (the official library's general hasher).
    EXPECT_EQ(to_hex(work_chain(Hash{}, 1)),
              "8ac4d9effd5052aa95505848f8ce6995b5f6a708bdab3b0994a161d58ee419b9");
    EXPECT_EQ(to_hex(work_chain(
                  hash_from_hex("42744dae538aef5aacbb0d92a6be36b368f8de11c0dc81b39b66c4d07333e169"),
                  4294967296u)),
              "e8a3ed73aed53e480572cd20ec8720714d625f7d098f47fa5d3136089540c0d3");
}

// Two writers written apart give the same bytes: the work replies stay as
// they were when the pool wrote its batches with the miner's writer.
TEST(PoolBatchText, IsTheTextTheMinersWriterGives) {
    for (const Batch& batch : {test::rich_batch(), make_batch(1, filled(0x0f)),
                               make_batch(12'345, filled(0x00)), Batch{}}) {
        EXPECT_EQ(compact_json(batch_tree(batch)), write_batch(batch));
    }
}

constexpr std::uint64_t HEIGHT = 7;
constexpr std::uint64_t NONCE = 42;
const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

// One solved share at HEIGHT, written by the miner's own submission writer.
class PoolVerifier : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        final_hash_ = work_chain(send_batch(HEIGHT, target_for_one_in(1))->mining_input, NONCE);
    }

    void SetUp() override {
        Result<PublicKey> key = parse_public_key(build_settings::SIGNING_PUBLIC_KEY_HEX);
        ASSERT_TRUE(key);
        public_key_ = *key;
        const SubmissionTemplate submission(condense(make_batch(HEIGHT, target_)), ADDRESS, "rig");
        miners_body_ = submission.body(NONCE, final_hash_).text();
    }

    Result<VerifiedSubmission> verify(std::string_view body, bool recompute = true) const {
        return verify_submission(body, {send_batch(HEIGHT - 1, target_), sent_},
                                 SubmissionRules{target_, "share", public_key_, recompute});
    }

    const Hash target_ = target_for_one_in(1);
    const std::shared_ptr<const SentBatch> sent_ = send_batch(HEIGHT, target_);
    PublicKey public_key_{};
    static inline Hash final_hash_{};  // the chain's answer for NONCE at HEIGHT
    std::string miners_body_;
};

TEST_F(PoolVerifier, TakesTheMinersSubmission) {
    const Result<VerifiedSubmission> verified = verify(miners_body_);
    ASSERT_TRUE(verified) << verified.error().full();
    EXPECT_EQ(verified->height, HEIGHT);
    EXPECT_EQ(verified->nonce, NONCE);
    EXPECT_EQ(verified->worker, "rig");
}

struct Respelling {
    const char* name;
    // Changes the parsed body; the pool gets its compact dump, which the
    // JSON library writes with sorted keys, so that only the change differs.
    std::function<void(Json&)> change;
    const char* reason;
};

void PrintTo(const Respelling& respelling, std::ostream* os) {
    *os << respelling.name;
}

Json& first_reveal_input(Json& body) {
    return body["batch"]["transactions"][1]["Reveal"]["inputs"][0];
}

void in_capitals(Json& member) {
    std::string text = member;
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    member = text;
}

// Every one of these is read by the miner's reader as the batch the pool
// sent (its reading rules allow them), and none is what the pool's writer
// makes of it.
const Respelling RESPELLINGS[] = {
    {"unknown_key_in_batch", [](Json& body) { body["batch"]["unknown"] = 0; },
     "batch matches none of the last 16 jobs sent"},
    {"null_commitment_left_out", [](Json& body) { first_reveal_input(body).erase("commitment"); },
     "batch matches none of the last 16 jobs sent"},
    {"input_as_array",
     [](Json& body) {
         Json& input = first_reveal_input(body);
         input = Json::array({input["predicate"], input["value"], input["salt"]});
     },
     "batch matches none of the last 16 jobs sent"},
    {"payout_as_array",
     [](Json& body) {
         Json& payout = body["batch"]["coinbase"][0];
         payout = Json::array({payout["address"], payout["value"], payout["salt"]});
     },
     "batch matches none of the last 16 jobs sent"},
    {"extension_as_array",
     [](Json& body) {
         Json& extension = body["batch"]["extension"];
         extension = Json::array({extension["nonce"], extension["final_hash"]});
     },
     "batch's extension is not {\"final_hash\":[32 bytes],\"nonce\":N}"},
    {"extension_with_unknown_key", [](Json& body) { body["batch"]["extension"]["more"] = 1; },
     "batch's extension is not {\"final_hash\":[32 bytes],\"nonce\":N}"},
    {"miner_addr_in_capitals", [](Json& body) { in_capitals(body["miner_addr"]); },
     "body is not the canonical form of its values (hex digits in capitals?)"},
    {"sig_in_capitals", [](Json& body) { in_capitals(body["sig"]); },
     "body is not the canonical form of its values (hex digits in capitals?)"},
};

class PoolRefusesRespelling : public PoolVerifier,
                              public ::testing::WithParamInterface<Respelling> {};

TEST_P(PoolRefusesRespelling, ThatTheMinersReaderTakes) {
    Json body = Json::parse(miners_body_);
    GetParam().change(body);
    const std::string respelt = compact_json(body);
    ASSERT_NE(respelt, miners_body_);

    const Result<Batch> miners_reading = read_batch(compact_json(body["batch"]));
    ASSERT_TRUE(miners_reading) << miners_reading.error().full();
    Batch solved = make_batch(HEIGHT, target_);
    solved.extension = Extension{NONCE, final_hash_};
    EXPECT_EQ(*miners_reading, solved);

    const Result<VerifiedSubmission> verified = verify(respelt, /*recompute=*/false);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().full(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Canonical, PoolRefusesRespelling, ::testing::ValuesIn(RESPELLINGS),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Whatever the miner's kernels made of the chain, the pool asks its own.
TEST_F(PoolVerifier, RefusesAFinalHashItsOwnChainDoesNotGive) {
    Hash wrong = final_hash_;
    wrong[31] ^= 1;
    const SubmissionTemplate submission(condense(make_batch(HEIGHT, target_)), ADDRESS, "rig");
    const Result<VerifiedSubmission> verified = verify(submission.body(NONCE, wrong).text());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().full(), "final_hash " + to_hex(wrong) + " is not the chain result " +
                                           to_hex(final_hash_) + " for nonce 42 at height 7");
}

}  // namespace
}  // namespace varnholt::testpool
