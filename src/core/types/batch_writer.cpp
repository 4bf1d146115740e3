#include "core/types/batch_writer.hpp"

#include <span>

namespace varnholt {
namespace {

using Json = nlohmann::json;

Json bytes_json(std::span<const std::uint8_t> bytes) {
    Json::array_t array;
    array.reserve(bytes.size());
    for (std::uint8_t byte : bytes)
        array.emplace_back(static_cast<std::uint64_t>(byte));
    return array;
}

Json u64_json(std::uint64_t value) {
    return Json(value);
}

Json tagged(const char* tag, Json content) {
    Json object = Json::object();
    object[tag] = std::move(content);
    return object;
}

Json predicate_json(const Predicate& predicate) {
    const Script& script = std::get<Script>(predicate);
    return tagged("Script", {{"bytecode", bytes_json(script.bytecode)}});
}

Json witness_json(const Witness& witness) {
    Json::array_t stack;
    for (const Bytes& item : std::get<ScriptInputs>(witness).stack)
        stack.push_back(bytes_json(item));
    return tagged("ScriptInputs", std::move(stack));
}

Json output_json(const Output& output) {
    struct Visitor {
        Json operator()(const Standard& o) const {
            return tagged("Standard", {{"address", bytes_json(o.address)},
                                       {"value", u64_json(o.value)},
                                       {"salt", bytes_json(o.salt)}});
        }
        Json operator()(const Confidential& o) const {
            return tagged("Confidential", {{"address", bytes_json(o.address)},
                                           {"commitment", bytes_json(o.commitment)},
                                           {"salt", bytes_json(o.salt)}});
        }
        Json operator()(const DataBurn& o) const {
            return tagged("DataBurn", {{"payload", bytes_json(o.payload)},
                                       {"value_burned", u64_json(o.value_burned)}});
        }
    };
    return std::visit(Visitor{}, output);
}

Json input_json(const InputReveal& input) {
    return {{"predicate", predicate_json(input.predicate)},
            {"value", u64_json(input.value)},
            {"salt", bytes_json(input.salt)},
            {"commitment", input.commitment ? bytes_json(*input.commitment) : Json(nullptr)}};
}

template <class T, class Write>
Json list_json(const std::vector<T>& items, Write write) {
    Json::array_t array;
    array.reserve(items.size());
    for (const T& item : items)
        array.push_back(write(item));
    return array;
}

Json transaction_json(const Transaction& transaction) {
    struct Visitor {
        Json operator()(const Commit& t) const {
            return tagged("Commit", {{"commitment", bytes_json(t.commitment)},
                                     {"spam_nonce", u64_json(t.spam_nonce)}});
        }
        Json operator()(const Reveal& t) const {
            return tagged("Reveal", {{"inputs", list_json(t.inputs, input_json)},
                                     {"witnesses", list_json(t.witnesses, witness_json)},
                                     {"outputs", list_json(t.outputs, output_json)},
                                     {"salt", bytes_json(t.salt)}});
        }
        Json operator()(const Consolidate& t) const {
            return tagged("Consolidate", {{"inputs", list_json(t.inputs, input_json)},
                                          {"witness", witness_json(t.witness)},
                                          {"outputs", list_json(t.outputs, output_json)},
                                          {"salt", bytes_json(t.salt)}});
        }
    };
    return std::visit(Visitor{}, transaction);
}

}  // namespace

nlohmann::json write_extension(const Extension& extension) {
    return {{"nonce", u64_json(extension.nonce)}, {"final_hash", bytes_json(extension.final_hash)}};
}

nlohmann::json write_batch(const Batch& batch) {
    return {{"prev_varnholt", bytes_json(batch.prev_varnholt)},
            {"transactions", list_json(batch.transactions, transaction_json)},
            {"extension", write_extension(batch.extension)},
            {"coinbase", list_json(batch.coinbase,
                                   [](const CoinbaseOutput& c) -> Json {
                                       return {{"address", bytes_json(c.address)},
                                               {"value", u64_json(c.value)},
                                               {"salt", bytes_json(c.salt)}};
                                   })},
            {"timestamp", u64_json(batch.timestamp)},
            {"target", bytes_json(batch.target)},
            {"state_root", bytes_json(batch.state_root)},
            {"prev_header_hash", bytes_json(batch.prev_header_hash)}};
}

}  // namespace varnholt
