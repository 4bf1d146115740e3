/*
 * Builds the JSON tree of a batch from the bottom up. Small helpers render byte strings, lists and
 * one-key tagged objects, the record helpers combine those, and batch_tree joins the results under
 * the batch's own keys. Where a variant has several kinds, std::get_if tries them in turn and a
 * plain std::get takes the last one, so a kind added without a branch here throws
 * std::bad_variant_access when it is met.
 */
#include "testpool/batch_tree.hpp"

#include <span>

namespace varnholt::testpool {
namespace {

using Json = nlohmann::json;

Json bytes(std::span<const std::uint8_t> values) {
    // Started as an explicit array so that empty input gives []; a default-constructed Json would
    // dump as null.
    Json array = Json::array();
    for (const std::uint8_t value : values)
        array.push_back(value);
    return array;
}

template <class T, class ToTree>
Json list(const std::vector<T>& items, ToTree to_tree) {
    Json array = Json::array();
    for (const T& item : items)
        array.push_back(to_tree(item));
    return array;
}

Json tagged(const char* tag, Json content) {
    return Json::object({{tag, std::move(content)}});
}

// The inner braces become an object because their pair starts with a string: bytecode 1, 2 gives
// {"Script":{"bytecode":[1,2]}}.
Json predicate(const Predicate& value) {
    return tagged("Script", {{"bytecode", bytes(std::get<Script>(value).bytecode)}});
}

Json witness(const Witness& value) {
    const ScriptInputs& inputs = std::get<ScriptInputs>(value);
    // The stack sits directly under the tag with no field name between: items {1} and {} give
    // {"ScriptInputs":[[1],[]]}.
    return tagged("ScriptInputs",
                  list(inputs.stack, [](const Bytes& item) { return bytes(item); }));
}

Json output(const Output& value) {
    if (const auto* standard = std::get_if<Standard>(&value)) {
        return tagged("Standard", {{"address", bytes(standard->address)},
                                   {"value", standard->value},
                                   {"salt", bytes(standard->salt)}});
    }
    if (const auto* confidential = std::get_if<Confidential>(&value)) {
        return tagged("Confidential", {{"address", bytes(confidential->address)},
                                       {"commitment", bytes(confidential->commitment)},
                                       {"salt", bytes(confidential->salt)}});
    }
    const DataBurn& burn = std::get<DataBurn>(value);
    return tagged("DataBurn",
                  {{"payload", bytes(burn.payload)}, {"value_burned", burn.value_burned}});
}

Json input(const InputReveal& value) {
    // The commitment key is written in either case. Json(nullptr) gives both arms of the
    // conditional the same type.
    return {{"predicate", predicate(value.predicate)},
            {"value", value.value},
            {"salt", bytes(value.salt)},
            {"commitment", value.commitment ? bytes(*value.commitment) : Json(nullptr)}};
}

// A Reveal and a Consolidate differ only in their witnesses' key and count.
template <class Spend>
Json spend(const Spend& value, const char* witness_key, Json witnesses) {
    return {{"inputs", list(value.inputs, input)},
            {witness_key, std::move(witnesses)},
            {"outputs", list(value.outputs, output)},
            {"salt", bytes(value.salt)}};
}

Json transaction(const Transaction& value) {
    if (const auto* commit = std::get_if<Commit>(&value)) {
        return tagged("Commit", {{"commitment", bytes(commit->commitment)},
                                 {"spam_nonce", commit->spam_nonce}});
    }
    if (const auto* reveal = std::get_if<Reveal>(&value))
        return tagged("Reveal", spend(*reveal, "witnesses", list(reveal->witnesses, witness)));
    const Consolidate& consolidate = std::get<Consolidate>(value);
    // A Consolidate holds a single witness however many inputs it has, so it goes in bare under
    // "witness", not as a list of one.
    return tagged("Consolidate", spend(consolidate, "witness", witness(consolidate.witness)));
}

Json payout(const CoinbaseOutput& value) {
    return {{"address", bytes(value.address)}, {"value", value.value}, {"salt", bytes(value.salt)}};
}

}  // namespace

Json extension_tree(const Extension& extension) {
    return {{"final_hash", bytes(extension.final_hash)}, {"nonce", extension.nonce}};
}

Json batch_tree(const Batch& batch) {
    return {{"prev_varnholt", bytes(batch.prev_varnholt)},
            {"transactions", list(batch.transactions, transaction)},
            {"extension", extension_tree(batch.extension)},
            {"coinbase", list(batch.coinbase, payout)},
            {"timestamp", batch.timestamp},
            {"target", bytes(batch.target)},
            {"state_root", bytes(batch.state_root)},
            {"prev_header_hash", bytes(batch.prev_header_hash)}};
}

}  // namespace varnholt::testpool
