/*
 * Recomputes a batch's mining input by joining byte pieces and hashing them with BLAKE3. Each
 * transaction and payout is reduced to one hash, chain_state folds these into the running state in
 * batch order, and reference_mining_input hashes the result with the header fields. Order and
 * field widths are part of the result, so swapping two pieces changes every hash after them.
 */
#include "testpool/mining_input_reference.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "blake3.h"

namespace varnholt::testpool {
namespace {

using Piece = std::span<const std::uint8_t>;

void append(Bytes& message, Piece piece) {
    message.insert(message.end(), piece.begin(), piece.end());
}

Hash blake3(Piece message) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, message.data(), message.size());
    Hash out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

// H(a ‖ b ‖ …) as the rules write it: the pieces joined into one message,
// which is hashed in one call.
Hash H(std::initializer_list<Piece> pieces) {
    // A Piece only views its bytes. Temporaries passed in, such as le64's array, live until the
    // caller's full expression ends, so they are still there to copy.
    Bytes message;
    for (const Piece piece : pieces)
        append(message, piece);
    return blake3(message);
}

// Least significant byte first whatever the host's byte order: 258 gives 02 01 00 00 00 00 00 00.
std::array<std::uint8_t, 8> le64(std::uint64_t number) {
    std::array<std::uint8_t, 8> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return bytes;
}

Piece ascii(std::string_view tag) {
    return {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()};
}

Hash spent_coin(const InputReveal& input) {
    const Hash predicate = blake3(std::get<Script>(input.predicate).bytecode);
    // A confidential input hides its value behind the commitment.
    if (input.commitment)
        return H({ascii("CONFIDENTIAL"), predicate, *input.commitment, input.salt});
    return H({predicate, le64(input.value), input.salt});
}

Hash made_coin(const Output& output) {
    if (const auto* standard = std::get_if<Standard>(&output))
        return H({standard->address, le64(standard->value), standard->salt});
    if (const auto* hidden = std::get_if<Confidential>(&output))
        return H({ascii("CONFIDENTIAL"), hidden->address, hidden->commitment, hidden->salt});
    const DataBurn& burn = std::get<DataBurn>(output);
    return H({ascii("DATABURN"), le64(burn.value_burned), burn.payload});
}

// Witnesses stay out: the id names what is spent and made, not the proof.
template <class Spend>
Hash spend_id(const Spend& spend) {
    // The coin hashes are joined first and hashed once with the salt at the end, not folded one by
    // one as chain_state does.
    Bytes message;
    for (const InputReveal& input : spend.inputs)
        append(message, spent_coin(input));
    for (const Output& output : spend.outputs)
        append(message, made_coin(output));
    append(message, spend.salt);
    return blake3(message);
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
        state = H({state, absorbed(transaction)});
    for (const CoinbaseOutput& payout : batch.coinbase)
        state = H({state, H({payout.address, le64(payout.value), payout.salt})});
    // A zero root adds no step at all, which differs from absorbing 32 zero bytes.
    if (batch.state_root != Hash{})
        state = H({state, batch.state_root});
    return state;
}

}  // namespace

Hash reference_mining_input(const Batch& batch) {
    // 32 + 32 + 32 + 8 + 32 = 136 bytes. The state root goes in here even when it is zero and
    // chain_state passed over it.
    return H({batch.prev_header_hash, chain_state(batch), batch.state_root, le64(batch.timestamp),
              batch.target});
}

}  // namespace varnholt::testpool
