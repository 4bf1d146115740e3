/*
 * Turns a batch and its contents into BLAKE3 hashes, ending in the one that is mined on. Coin ids
 * feed the id of the spend that holds them, transaction ids and coinbase coin ids are folded one
 * by one into the chain state, and the header carries that state into mining_input. The order of
 * the pieces is part of every result, so swapping two of them changes the ids. No state is kept
 * between calls.
 */
#include "core/types/mining_input.hpp"

#include <span>
#include <string_view>
#include <vector>

#include "blake3.h"

namespace varnholt {
namespace {

constexpr std::string_view CONFIDENTIAL_TAG = "CONFIDENTIAL";
constexpr std::string_view DATABURN_TAG = "DATABURN";

// One BLAKE3 hash over pieces fed one after another: no separators, no lengths.
class Hasher {
  public:
    Hasher() { blake3_hasher_init(&state_); }
    Hasher& add(std::span<const std::uint8_t> bytes) {
        blake3_hasher_update(&state_, bytes.data(), bytes.size());
        return *this;
    }
    Hasher& add(std::string_view text) {
        blake3_hasher_update(&state_, text.data(), text.size());
        return *this;
    }
    // Shifting puts the lowest byte first on any host: 258 is hashed as 02 01 00 00 00 00 00 00.
    Hasher& add_le64(std::uint64_t value) {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return add(bytes);
    }
    Hash finish() {
        Hash hash;
        blake3_hasher_finalize(&state_, hash.data(), hash.size());
        return hash;
    }

  private:
    blake3_hasher state_;
};

// Folding is order-dependent: absorbing a then b gives another state than b then a.
Hash absorb(const Hash& state, const Hash& piece) {
    return Hasher().add(state).add(piece).finish();
}

// Hashes input coin ids, then output coin ids, then the salt. Witnesses are not hashed, so the id
// stays the same whatever they hold.
template <class Spend>
Hash spend_id(const Spend& spend) {
    Hasher hasher;
    for (const InputReveal& input : spend.inputs)
        hasher.add(coin_id(input));
    for (const Output& output : spend.outputs)
        hasher.add(coin_id(output));
    return hasher.add(spend.salt).finish();
}

}  // namespace

Hash predicate_hash(const Predicate& predicate) {
    return Hasher().add(std::get<Script>(predicate).bytecode).finish();
}

// The pieces follow the same order as in coin_id(const Output&), with the predicate's hash in the
// place of the address. An input therefore gets the id of the output it spends when that output's
// address is this hash; change both together.
Hash coin_id(const InputReveal& input) {
    const Hash predicate = predicate_hash(input.predicate);
    if (input.commitment) {
        // A confidential input hides its value: only the commitment is hashed.
        return Hasher()
            .add(CONFIDENTIAL_TAG)
            .add(predicate)
            .add(*input.commitment)
            .add(input.salt)
            .finish();
    }
    return Hasher().add(predicate).add_le64(input.value).add(input.salt).finish();
}

Hash coin_id(const Output& output) {
    struct Visitor {
        Hash operator()(const Standard& o) const {
            return Hasher().add(o.address).add_le64(o.value).add(o.salt).finish();
        }
        Hash operator()(const Confidential& o) const {
            return Hasher()
                .add(CONFIDENTIAL_TAG)
                .add(o.address)
                .add(o.commitment)
                .add(o.salt)
                .finish();
        }
        Hash operator()(const DataBurn& o) const {
            return Hasher().add(DATABURN_TAG).add_le64(o.value_burned).add(o.payload).finish();
        }
    };
    return std::visit(Visitor{}, output);
}

// Same layout as a Standard output, so equal fields give equal ids and an InputReveal can name a
// payout too.
Hash coin_id(const CoinbaseOutput& payout) {
    return Hasher().add(payout.address).add_le64(payout.value).add(payout.salt).finish();
}

Hash transaction_id(const Reveal& reveal) {
    return spend_id(reveal);
}

Hash transaction_id(const Consolidate& consolidate) {
    return spend_id(consolidate);
}

Hash transaction_id(const Transaction& transaction) {
    struct Visitor {
        Hash operator()(const Commit& t) const { return t.commitment; }
        Hash operator()(const Reveal& t) const { return transaction_id(t); }
        Hash operator()(const Consolidate& t) const { return transaction_id(t); }
    };
    return std::visit(Visitor{}, transaction);
}

BatchHeader batch_header(const Batch& batch, std::span<const Hash> transaction_ids) {
    Hash state = batch.prev_varnholt;
    for (const Hash& id : transaction_ids)
        state = absorb(state, id);
    for (const CoinbaseOutput& payout : batch.coinbase)
        state = absorb(state, coin_id(payout));
    // A default root adds no step, and the state stays as the last payout left it.
    if (batch.state_root != Hash{})
        state = absorb(state, batch.state_root);
    // Filled by position in BatchHeader's declared order. Five of the members are Hash, so a
    // swapped pair would still compile.
    return BatchHeader{batch.prev_varnholt,    state,           batch.target,   batch.state_root,
                       batch.prev_header_hash, batch.extension, batch.timestamp};
}

BatchHeader batch_header(const Batch& batch) {
    std::vector<Hash> ids;
    ids.reserve(batch.transactions.size());
    for (const Transaction& transaction : batch.transactions)
        ids.push_back(transaction_id(transaction));
    return batch_header(batch, ids);
}

// The extension is left out, so a new nonce does not alter this input. prev_varnholt counts only
// through chain_state, whose folding starts from it.
Hash mining_input(const BatchHeader& header) {
    return Hasher()
        .add(header.prev_header_hash)
        .add(header.chain_state)
        .add(header.state_root)
        .add_le64(header.timestamp)
        .add(header.target)
        .finish();
}

}  // namespace varnholt
