/*
 * Turns parsed JSON values into transaction records. For a tagged value, split_tagged gives the
 * index of the tag and its content, the reader emplaces the matching variant alternative, and a
 * table of fields says how each key fills that new record in place. The readers nest: a
 * transaction reads its inputs, outputs and witnesses through the same _into functions that also
 * decode those records on their own. An empty MaybeError means success. The public functions at
 * the end go through to_result, which turns this out-parameter style into a Result.
 */
#include "core/types/transaction_reader.hpp"

#include <array>

#include "core/types/transaction_fields.hpp"

namespace varnholt {
namespace json_read {
namespace {

// The order matters: tagged.index is a position in this list and the switch in
// read_transaction_into chooses by it, so "Reveal" has index 1 and must stay in step with case 1.
// OUTPUT_TAGS is tied to read_output_into in the same way.
constexpr std::array<std::string_view, 3> TRANSACTION_TAGS = {"Commit", "Reveal", "Consolidate"};
constexpr std::array<std::string_view, 3> OUTPUT_TAGS = {"Standard", "Confidential", "DataBurn"};
// With one tag there is nothing to choose once split_tagged succeeds, so the predicate and witness
// readers do not look at the index.
constexpr std::array<std::string_view, 1> PREDICATE_TAGS = {"Script"};
constexpr std::array<std::string_view, 1> WITNESS_TAGS = {"ScriptInputs"};

// The lambda holds a reference to target, so the record must neither move nor die while the Field
// is in use. The tables built from these helpers are locals, used up before their function
// returns.
auto bytes32_field(std::string_view key, Hash& target) {
    return Field{key, true, [&target](const Json& v) { return read_bytes32(v, target); }};
}
auto u64_field(std::string_view key, std::uint64_t& target) {
    return Field{key, true, [&target](const Json& v) { return read_u64(v, target); }};
}
auto bytes_field(std::string_view key, Bytes& target) {
    return Field{key, true, [&target](const Json& v) { return read_byte_string(v, target); }};
}
auto inputs_field(std::vector<InputReveal>& target) {
    return Field{"inputs", true,
                 [&target](const Json& v) { return read_list(v, target, read_input_reveal_into); }};
}
auto outputs_field(std::vector<Output>& target) {
    return Field{"outputs", true,
                 [&target](const Json& v) { return read_list(v, target, read_output_into); }};
}

// The content is passed on as it came, null included, so a tag without content is left for
// read_struct_variant to judge.
MaybeError read_commit(const Json* content, Commit& out) {
    const Field fields[] = {bytes32_field("commitment", out.commitment),
                            u64_field("spam_nonce", out.spam_nonce)};
    return read_struct_variant(content, fields);
}

MaybeError read_reveal(const Json* content, Reveal& out) {
    const Field fields[] = {
        inputs_field(out.inputs),
        {"witnesses", true,
         [&out](const Json& v) { return read_list(v, out.witnesses, read_witness_into); }},
        outputs_field(out.outputs),
        bytes32_field("salt", out.salt)};
    return read_struct_variant(content, fields);
}

// A Consolidate has a single witness under its own key, so read_witness_into is called directly
// here, where a Reveal goes through read_list.
MaybeError read_consolidate(const Json* content, Consolidate& out) {
    const Field fields[] = {
        inputs_field(out.inputs),
        {"witness", true, [&out](const Json& v) { return read_witness_into(v, out.witness); }},
        outputs_field(out.outputs),
        bytes32_field("salt", out.salt)};
    return read_struct_variant(content, fields);
}

// The size check runs after the whole stack was decoded, so a decoding error
// anywhere in it is reported first.
MaybeError check_witness_items(const ScriptInputs& witness) {
    for (std::size_t i = 0; i < witness.stack.size(); ++i) {
        // An item of exactly MAX_WITNESS_ITEM bytes passes. The first larger one ends the check,
        // and the message counts items from 0.
        if (witness.stack[i].size() > MAX_WITNESS_ITEM) {
            return Error("Witness stack item " + std::to_string(i) + " is " +
                         std::to_string(witness.stack[i].size()) + " bytes (max " +
                         std::to_string(MAX_WITNESS_ITEM) + ")");
        }
    }
    return std::nullopt;
}

template <class T>
Result<T> to_result(const Json& value, MaybeError (*read)(const Json&, T&)) {
    // A reader that fails may leave this partly filled; it is then dropped, so callers get either
    // a complete record or an error.
    T out{};
    if (MaybeError error = read(value, out))
        return std::move(*error);
    return out;
}

}  // namespace

MaybeError read_transaction_into(const Json& value, Transaction& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, TRANSACTION_TAGS, tagged))
        return error;
    // The index is 0, 1 or 2 after a successful split, so default stands for "Consolidate". A
    // fourth tag would need its own case, or it would be read as a Consolidate.
    switch (tagged.index) {
        case 0:
            // emplace destroys what out held before and returns the new alternative, so nothing
            // from an earlier value survives when the caller reuses out. The alternative is
            // already in place if reading its fields then fails.
            return read_commit(tagged.content, out.emplace<Commit>());
        case 1:
            return read_reveal(tagged.content, out.emplace<Reveal>());
        default:
            return read_consolidate(tagged.content, out.emplace<Consolidate>());
    }
}

MaybeError read_output_into(const Json& value, Output& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, OUTPUT_TAGS, tagged))
        return error;
    switch (tagged.index) {
        case 0: {
            // This reference points inside out, so the field lambdas write straight into the
            // caller's variant and nothing is copied back afterwards.
            Standard& standard = out.emplace<Standard>();
            const Field fields[] = {bytes32_field("address", standard.address),
                                    u64_field("value", standard.value),
                                    bytes32_field("salt", standard.salt)};
            return read_struct_variant(tagged.content, fields);
        }
        case 1: {
            Confidential& confidential = out.emplace<Confidential>();
            const Field fields[] = {bytes32_field("address", confidential.address),
                                    bytes32_field("commitment", confidential.commitment),
                                    bytes32_field("salt", confidential.salt)};
            return read_struct_variant(tagged.content, fields);
        }
        default: {
            DataBurn& burn = out.emplace<DataBurn>();
            const Field fields[] = {bytes_field("payload", burn.payload),
                                    u64_field("value_burned", burn.value_burned)};
            if (MaybeError error = read_struct_variant(tagged.content, fields))
                return error;
            // The limit is checked on decoded bytes, not on the length of the JSON text, and only
            // after both fields were read, so a decoding error is reported before an oversized
            // payload. A payload of exactly the limit is accepted.
            if (burn.payload.size() > MAX_DATABURN_PAYLOAD) {
                return Error("DataBurn payload exceeds max size of " +
                             std::to_string(MAX_DATABURN_PAYLOAD));
            }
            return std::nullopt;
        }
    }
}

MaybeError read_predicate_into(const Json& value, Predicate& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, PREDICATE_TAGS, tagged))
        return error;
    Script& script = out.emplace<Script>();
    const Field fields[] = {bytes_field("bytecode", script.bytecode)};
    return read_struct_variant(tagged.content, fields);
}

MaybeError read_witness_into(const Json& value, Witness& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, WITNESS_TAGS, tagged))
        return error;
    // This must come before the dereference below: the content is null when the tag stands alone,
    // as in a bare "ScriptInputs".
    if (tagged.content == nullptr)
        return invalid_type("unit variant", "newtype variant");
    ScriptInputs& inputs = out.emplace<ScriptInputs>();
    // The content is the stack itself, a plain list of byte strings, so no field table is needed.
    if (MaybeError error = read_list(*tagged.content, inputs.stack, read_byte_string))
        return error;
    return check_witness_items(inputs);
}

MaybeError read_input_reveal_into(const Json& value, InputReveal& out) {
    const Field fields[] = {
        {"predicate", true,
         [&out](const Json& v) { return read_predicate_into(v, out.predicate); }},
        u64_field("value", out.value),
        bytes32_field("salt", out.salt),
        {"commitment", false, [&out](const Json& v) -> MaybeError {
             // An explicit null means no commitment. The reset also clears a value that out held
             // before the call.
             if (v.is_null()) {
                 out.commitment.reset();
                 return std::nullopt;
             }
             // Read into a local first, so that a malformed commitment does not leave a half-read
             // hash in the optional.
             Hash commitment{};
             if (MaybeError error = read_bytes32(v, commitment))
                 return error;
             out.commitment = commitment;
             return std::nullopt;
         }}};
    // An InputReveal has no tag, so it is read directly as a record, without split_tagged.
    return read_record(value, RecordName{"InputReveal"}, fields);
}

}  // namespace json_read

Result<Transaction> read_transaction(const nlohmann::json& value) {
    return json_read::to_result<Transaction>(value, json_read::read_transaction_into);
}
Result<Output> read_output(const nlohmann::json& value) {
    return json_read::to_result<Output>(value, json_read::read_output_into);
}
Result<Predicate> read_predicate(const nlohmann::json& value) {
    return json_read::to_result<Predicate>(value, json_read::read_predicate_into);
}
Result<Witness> read_witness(const nlohmann::json& value) {
    return json_read::to_result<Witness>(value, json_read::read_witness_into);
}
Result<InputReveal> read_input_reveal(const nlohmann::json& value) {
    return json_read::to_result<InputReveal>(value, json_read::read_input_reveal_into);
}

}  // namespace varnholt
