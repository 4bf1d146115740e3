/*
 * Plain value types that nest from 32-byte hashes up to a Batch, which holds a list of
 * transactions next to its header fields and its coinbase outputs. Numbers and hashes start at
 * zero and containers start empty, so a default-constructed record has a definite state. Equality
 * is memberwise and goes down through the nested records, so a field added to a record takes part
 * in its comparison without further code.
 */
#pragma once

// The chain's records as the miner reads them from the pool and writes them
// back. Every record owns its data by value; tagged families are variants
// whose index follows the order of their tags.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/types/hash.hpp"

namespace varnholt {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t MAX_DATABURN_PAYLOAD = 80;
inline constexpr std::size_t MAX_WITNESS_ITEM = 131072;

struct Extension {
    std::uint64_t nonce = 0;
    Hash final_hash{};
    friend bool operator==(const Extension&, const Extension&) = default;
};

struct CoinbaseOutput {
    Hash address{};
    std::uint64_t value = 0;
    Hash salt{};
    friend bool operator==(const CoinbaseOutput&, const CoinbaseOutput&) = default;
};

struct Script {
    Bytes bytecode;
    friend bool operator==(const Script&, const Script&) = default;
};
using Predicate = std::variant<Script>;

struct ScriptInputs {
    std::vector<Bytes> stack;
    friend bool operator==(const ScriptInputs&, const ScriptInputs&) = default;
};
using Witness = std::variant<ScriptInputs>;

// First alternative of Output, so a default-constructed Output holds a zeroed Standard.
struct Standard {
    Hash address{};
    std::uint64_t value = 0;
    Hash salt{};
    friend bool operator==(const Standard&, const Standard&) = default;
};

// Has a commitment where Standard has a value, so code that adds up output values needs a separate
// case for it.
struct Confidential {
    Hash address{};
    Hash commitment{};
    Hash salt{};
    friend bool operator==(const Confidential&, const Confidential&) = default;
};

struct DataBurn {
    Bytes payload;
    std::uint64_t value_burned = 0;
    friend bool operator==(const DataBurn&, const DataBurn&) = default;
};
using Output = std::variant<Standard, Confidential, DataBurn>;

struct InputReveal {
    Predicate predicate;
    std::uint64_t value = 0;
    Hash salt{};
    // An empty optional and a hash of 32 zero bytes compare unequal, so zeros cannot stand for
    // absence.
    std::optional<Hash> commitment;
    friend bool operator==(const InputReveal&, const InputReveal&) = default;
};

struct Commit {
    Hash commitment{};
    std::uint64_t spam_nonce = 0;
    friend bool operator==(const Commit&, const Commit&) = default;
};

struct Reveal {
    std::vector<InputReveal> inputs;
    // The type does not tie this list's length to that of inputs; Consolidate has a single witness
    // instead.
    std::vector<Witness> witnesses;
    std::vector<Output> outputs;
    Hash salt{};
    friend bool operator==(const Reveal&, const Reveal&) = default;
};

struct Consolidate {
    std::vector<InputReveal> inputs;
    Witness witness;
    std::vector<Output> outputs;
    Hash salt{};
    friend bool operator==(const Consolidate&, const Consolidate&) = default;
};
using Transaction = std::variant<Commit, Reveal, Consolidate>;

struct Batch {
    Hash prev_varnholt{};
    // condense leaves this list empty in the copy it keeps, and holds ids and text in its place.
    std::vector<Transaction> transactions;
    Extension extension;
    std::vector<CoinbaseOutput> coinbase;
    std::uint64_t timestamp = 0;
    Hash target{};
    Hash state_root{};
    Hash prev_header_hash{};
    friend bool operator==(const Batch&, const Batch&) = default;
};

}  // namespace varnholt
