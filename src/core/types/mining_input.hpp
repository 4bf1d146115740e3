#pragma once

#include <cstdint>
#include <span>

#include "core/types/chain_records.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// The batch's header fields and the chain state after absorbing its
// transactions, coinbase payouts and state root.
struct BatchHeader {
    Hash prev_varnholt{};
    Hash chain_state{};
    Hash target{};
    Hash state_root{};
    Hash prev_header_hash{};
    Extension extension;
    std::uint64_t timestamp = 0;
    friend bool operator==(const BatchHeader&, const BatchHeader&) = default;
};

[[nodiscard]] BatchHeader batch_header(const Batch& batch);
// The same for a batch whose transactions are known only by their ids (its
// own transaction list is not looked at).
[[nodiscard]] BatchHeader batch_header(const Batch& batch, std::span<const Hash> transaction_ids);

// BLAKE3(prev_header_hash, chain_state, state_root, LE64(timestamp), target): 136 bytes.
[[nodiscard]] Hash mining_input(const BatchHeader& header);

[[nodiscard]] Hash predicate_hash(const Predicate& predicate);
[[nodiscard]] Hash coin_id(const InputReveal& input);
[[nodiscard]] Hash coin_id(const Output& output);
[[nodiscard]] Hash coin_id(const CoinbaseOutput& payout);
[[nodiscard]] Hash transaction_id(const Reveal& reveal);
[[nodiscard]] Hash transaction_id(const Consolidate& consolidate);
// What the chain state absorbs for a transaction: a Commit's commitment, a
// spend's id.
[[nodiscard]] Hash transaction_id(const Transaction& transaction);

}  // namespace varnholt
