/*
 * Recomputes transaction ids, the chain state and the mining input with a plain BLAKE3 hasher and
 * compares them with the library's results. A batch is reduced by batch_header, which folds its
 * parts into a running hash that starts at prev_varnholt, and mining_input then hashes the header
 * fields. The tests cover an empty batch against a fixed digest, a rich batch step by step, and
 * the edge cases one at a time.
 */
#include "core/types/mining_input.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "blake3.h"
#include "core/types/hex.hpp"
#include "core/types/json/record_text_reader.hpp"
#include "support/record_fixtures.hpp"

namespace varnholt {
namespace {

// The oracle: one general BLAKE3 hash over the concatenated pieces.
class H {
  public:
    H() { blake3_hasher_init(&state_); }
    // Returns itself so that pieces chain. Only the concatenated bytes count, not where they are
    // cut, and no length is added between them.
    H& operator()(std::span<const std::uint8_t> bytes) {
        blake3_hasher_update(&state_, bytes.data(), bytes.size());
        return *this;
    }
    H& text(std::string_view s) {
        blake3_hasher_update(&state_, s.data(), s.size());
        return *this;
    }
    // Shifting gives little-endian bytes on any host: 258 becomes 02 01 followed by six zeros.
    H& le64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return (*this)(b);
    }
    Hash done() {
        Hash h;
        blake3_hasher_finalize(&state_, h.data(), h.size());
        return h;
    }

  private:
    blake3_hasher state_;
};

Hash mining_input_of(const Batch& batch) {
    return mining_input(batch_header(batch));
}

// The 136 bytes are four hashes of 32 (previous header hash, chain state, state root, target) and
// the 8 bytes of the timestamp.
TEST(MiningInput, AllZeroBatchHashes136ZeroBytes) {
    const Result<Batch> batch = read_batch(test::minimal_batch().dump());
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch_header(*batch).chain_state, Hash{});
    // head -c 136 /dev/zero | b3sum
    EXPECT_EQ(to_hex(mining_input_of(*batch)),
              "628b73b1c26e2c178ca93b2ea5bd548b513160c09099af98bb8e0b0678f2876f");
}

// The variants are taken out by position, so std::get throws if the fixture changes the order of
// its transactions or outputs.
TEST(MiningInput, RichBatchMatchesAStepByStepDerivation) {
    const Batch batch = test::rich_batch();
    const Reveal& reveal = std::get<Reveal>(batch.transactions[1]);
    const Consolidate& consolidate = std::get<Consolidate>(batch.transactions[2]);

    // A commitment takes the place of the value and puts a tag in front; without one the value
    // enters as 8 bytes.
    auto input_id = [](const InputReveal& in) {
        const Hash predicate = H()(std::get<Script>(in.predicate).bytecode).done();
        if (in.commitment)
            return H().text("CONFIDENTIAL")(predicate)(*in.commitment)(in.salt).done();
        return H()(predicate).le64(in.value)(in.salt).done();
    };
    const auto& standard = std::get<Standard>(reveal.outputs[0]);
    const auto& confidential = std::get<Confidential>(reveal.outputs[1]);
    const auto& burn = std::get<DataBurn>(reveal.outputs[2]);
    // Inputs first, then outputs, then the salt, each coin as its own finished hash. Witnesses are
    // left out.
    const Hash reveal_id =
        H()(input_id(reveal.inputs[0]))(input_id(reveal.inputs[1]))(
            H()(standard.address).le64(standard.value)(standard.salt).done())(
            H().text("CONFIDENTIAL")(confidential.address)(confidential.commitment)(
                   confidential.salt)
                .done())(H().text("DATABURN").le64(burn.value_burned)(burn.payload).done())(
            reveal.salt)
            .done();
    const auto& empty_burn = std::get<DataBurn>(consolidate.outputs[0]);
    // The burn's payload is not fed in here: an empty one adds no bytes.
    const Hash consolidate_id =
        H()(input_id(consolidate.inputs[0]))(
            H().text("DATABURN").le64(empty_burn.value_burned).done())(consolidate.salt)
            .done();

    // Each step hashes the old state followed by one item. A Commit contributes its commitment
    // directly, the other two kinds their id, then come the coinbase payouts and at last the state
    // root.
    Hash state = batch.prev_varnholt;
    state = H()(state)(std::get<Commit>(batch.transactions[0]).commitment).done();
    state = H()(state)(reveal_id).done();
    state = H()(state)(consolidate_id).done();
    state = H()(state)(std::get<Commit>(batch.transactions[3]).commitment).done();
    for (const CoinbaseOutput& payout : batch.coinbase) {
        state = H()(state)(H()(payout.address).le64(payout.value)(payout.salt).done()).done();
    }
    state = H()(state)(batch.state_root).done();

    const BatchHeader header = batch_header(batch);
    EXPECT_EQ(header.chain_state, state);
    EXPECT_EQ(transaction_id(reveal), reveal_id);
    // The state root enters twice, once through the chain state and once by itself.
    EXPECT_EQ(mining_input(header), H()(batch.prev_header_hash)(state)(batch.state_root)
                                        .le64(batch.timestamp)(batch.target)
                                        .done());
}

TEST(MiningInput, EdgeCasesOfTheReduction) {
    Hash a, b;
    a.fill(1);
    b.fill(2);
    Batch batch;
    batch.prev_varnholt = a;

    Batch with_root = batch;
    with_root.state_root = b;
    EXPECT_EQ(batch_header(with_root).chain_state, H()(a)(b).done());
    EXPECT_NE(mining_input_of(with_root), mining_input_of(batch));

    Batch commits = batch;
    commits.transactions = {Commit{a, 1}, Commit{b, 2}};
    // Two commits make two steps and no third: an all-zero state root is not folded in.
    EXPECT_EQ(batch_header(commits).chain_state, H()(H()(a)(a).done())(b).done());
    Batch swapped = batch;
    swapped.transactions = {Commit{b, 2}, Commit{a, 1}};
    EXPECT_NE(batch_header(swapped).chain_state, batch_header(commits).chain_state);

    // Extension and spam_nonce do not enter the mining input.
    Batch changed = commits;
    changed.extension = Extension{99, b};
    std::get<Commit>(changed.transactions[0]).spam_nonce = 12345;
    EXPECT_EQ(mining_input_of(changed), mining_input_of(commits));

    // Reveal and Consolidate with the same parts share their id, whatever the witnesses.
    const InputReveal input{Script{Bytes(3, 4)}, 10, a, std::nullopt};
    // Witnesses differ between the two, a filled one here and an empty one below, while inputs,
    // outputs and salt agree.
    const Reveal reveal{{input}, {ScriptInputs{{Bytes(5, 1)}}}, {Standard{a, 1, b}}, b};
    const Consolidate consolidate{{input}, ScriptInputs{}, {Standard{a, 1, b}}, b};
    EXPECT_EQ(transaction_id(reveal), transaction_id(consolidate));
    // With no inputs or outputs only the salt is left to hash.
    EXPECT_EQ(transaction_id(Reveal{{}, {}, {}, b}), H()(b).done());

    // A committed input ignores its value.
    InputReveal committed_1{Script{}, 1, a, b};
    InputReveal committed_2{Script{}, 2, a, b};
    EXPECT_EQ(coin_id(committed_1), coin_id(committed_2));
    EXPECT_EQ(coin_id(Output{DataBurn{{}, 7}}), H().text("DATABURN").le64(7).done());

    // Bytecode longer than one chunk goes through BLAKE3's tree like any hasher.
    const Bytes long_code(5000, 0xab);
    EXPECT_EQ(predicate_hash(Script{long_code}), H()(long_code).done());
    // Empty bytecode gives the BLAKE3 hash of no input, not a zero hash.
    EXPECT_EQ(predicate_hash(Script{}), H().done());

    // Timestamp 1 enters as 01 00 00 00 00 00 00 00.
    Batch timed;
    timed.timestamp = 1;
    EXPECT_EQ(mining_input_of(timed), H()(Hash{})(Hash{})(Hash{}).le64(1)(Hash{}).done());
}

}  // namespace
}  // namespace varnholt
