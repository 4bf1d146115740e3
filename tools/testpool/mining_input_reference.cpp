#include "testpool/mining_input_reference.hpp"

#include <span>
#include <string_view>

#include "blake3.h"

namespace varnholt::testpool {
namespace {

// One BLAKE3 hash over pieces fed one after another, with no separators.
class Digest {
  public:
    Digest() { blake3_hasher_init(&hasher_); }

    Digest& add(std::span<const std::uint8_t> bytes) {
        blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
        return *this;
    }
    Digest& add(std::string_view tag) {
        blake3_hasher_update(&hasher_, tag.data(), tag.size());
        return *this;
    }
    Digest& add(std::uint64_t number) {
        std::uint8_t little_endian[8];
        for (int i = 0; i < 8; ++i)
            little_endian[i] = static_cast<std::uint8_t>(number >> (8 * i));
        return add(std::span<const std::uint8_t>(little_endian));
    }

    Hash finish() {
        Hash out;
        blake3_hasher_finalize(&hasher_, out.data(), out.size());
        return out;
    }

  private:
    blake3_hasher hasher_;
};

constexpr std::string_view CONFIDENTIAL = "CONFIDENTIAL";
constexpr std::string_view DATABURN = "DATABURN";

Hash spent_coin(const InputReveal& input) {
    const Hash predicate = Digest().add(std::get<Script>(input.predicate).bytecode).finish();
    // A confidential input hides its value behind the commitment.
    if (input.commitment)
        return Digest()
            .add(CONFIDENTIAL)
            .add(predicate)
            .add(*input.commitment)
            .add(input.salt)
            .finish();
    return Digest().add(predicate).add(input.value).add(input.salt).finish();
}

Hash made_coin(const Output& output) {
    if (const auto* standard = std::get_if<Standard>(&output))
        return Digest().add(standard->address).add(standard->value).add(standard->salt).finish();
    if (const auto* confidential = std::get_if<Confidential>(&output)) {
        return Digest()
            .add(CONFIDENTIAL)
            .add(confidential->address)
            .add(confidential->commitment)
            .add(confidential->salt)
            .finish();
    }
    const DataBurn& burn = std::get<DataBurn>(output);
    return Digest().add(DATABURN).add(burn.value_burned).add(burn.payload).finish();
}

// Witnesses stay out: the id names what is spent and made, not the proof.
template <class Spend>
Hash spend_id(const Spend& spend) {
    Digest digest;
    for (const InputReveal& input : spend.inputs)
        digest.add(spent_coin(input));
    for (const Output& output : spend.outputs)
        digest.add(made_coin(output));
    return digest.add(spend.salt).finish();
}

Hash absorbed(const Transaction& transaction) {
    if (const auto* commit = std::get_if<Commit>(&transaction))
        return commit->commitment;
    if (const auto* reveal = std::get_if<Reveal>(&transaction))
        return spend_id(*reveal);
    return spend_id(std::get<Consolidate>(transaction));
}

Hash chain_state(const Batch& batch) {
    Hash state = batch.prev_varnholt;
    for (const Transaction& transaction : batch.transactions)
        state = Digest().add(state).add(absorbed(transaction)).finish();
    for (const CoinbaseOutput& payout : batch.coinbase) {
        const Hash coin = Digest().add(payout.address).add(payout.value).add(payout.salt).finish();
        state = Digest().add(state).add(coin).finish();
    }
    if (batch.state_root != Hash{})
        state = Digest().add(state).add(batch.state_root).finish();
    return state;
}

}  // namespace

Hash reference_mining_input(const Batch& batch) {
    return Digest()
        .add(batch.prev_header_hash)
        .add(chain_state(batch))
        .add(batch.state_root)
        .add(batch.timestamp)
        .add(batch.target)
        .finish();
}

}  // namespace varnholt::testpool
