// The reading rules as first written: the whole reply read into the JSON
// library's generic tree, then the records decoded from the tree.

#include "support/tree_reference.hpp"

#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "core/types/json/json_value_names.hpp"
#include "core/types/json/source_reader.hpp"

namespace varnholt::reference {

// Containers are named by kind alone, without their content, which is why the outline further down
// can hold empty ones in their place. The library stores a parsed integer without a minus sign as
// unsigned and a negative one as signed, so the two number cases do not overlap for parsed text.
std::string describe_tree_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_unsigned:
            return describe_unsigned(value.get<std::uint64_t>());
        case Type::number_integer:
            return describe_integer(value.get<std::int64_t>());
        case Type::number_float:
            return describe_float(value.get<double>());
        case Type::string:
            return describe_string(value.get_ref<const std::string&>());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        default:
            return "unknown value";
    }
}

namespace json_read {

using Json = nlohmann::json;
// Reading into an out-parameter either succeeds (nothing) or gives the error.
using MaybeError = std::optional<Error>;

// The found value's name in messages ("integer `5`", "map", ...).
[[nodiscard]] std::string describe(const Json& value);

// The wording tells two faults apart: invalid_type is for a value of the wrong kind, such as a
// string where a number belongs, and invalid_value for the right kind outside its range, such as
// -1 for a u64.
[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);

// On an error these readers may leave `out` partly written, so a caller must not use it then.
[[nodiscard]] MaybeError read_u64(const Json& value, std::uint64_t& out);
[[nodiscard]] MaybeError read_bytes32(const Json& value, Hash& out);
[[nodiscard]] MaybeError read_byte_string(const Json& value, Bytes& out);
[[nodiscard]] MaybeError read_text(const Json& value, std::string& out);

// Replaces what `out` held and stops at the first element that fails; the elements before it stay
// in `out`.
template <class T, class ReadElement>
[[nodiscard]] MaybeError read_list(const Json& value, std::vector<T>& out,
                                   ReadElement read_element) {
    if (!value.is_array())
        return invalid_type(describe(value), "a sequence");
    out.clear();
    out.reserve(value.size());
    for (const Json& element : value) {
        // A fresh item for each element, so an optional field missing in one cannot take over the
        // value of the element before.
        T item{};
        if (MaybeError error = read_element(element, item))
            return error;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

// One field of a record: its JSON key, whether it must be present, and how
// its value is read. A missing optional field keeps what the record holds.
struct Field {
    // A view, not a copy: the text it points to must outlive the field. The tables below pass
    // string literals.
    std::string_view key;
    bool required = true;
    // The readers below write through captured references to the record being filled, so a Field
    // must not be used after that record is gone.
    std::function<MaybeError(const Json&)> read;
};

// Names used in messages: "struct Batch" and "struct Batch with 8 elements".
struct RecordName {
    std::string_view name;  // "Batch"
};

// Reads a record from an object (by keys) or an array (by position).
[[nodiscard]] MaybeError read_record(const Json& value, RecordName record,
                                     std::span<const Field> fields);

// Reads the content of a struct variant: an object only, by keys.
[[nodiscard]] MaybeError read_struct_variant(const Json* content, std::span<const Field> fields);

// A tagged value split into its tag's index and its content (none for the
// bare-string form).
struct Tagged {
    // Position in the tag list that was given to split_tagged(); the callers switch on it.
    std::size_t index = 0;
    // Points into the value that was split, which must therefore outlive this.
    const Json* content = nullptr;
};

// Finds which of `tags` the value names, in the form "Tag" or {"Tag": content}. The content is not
// looked at here; its reader judges it.
[[nodiscard]] MaybeError split_tagged(const Json& value, std::span<const std::string_view> tags,
                                      Tagged& out);

namespace {

// A byte value inside an array: the u64 rules with "u8" expected and a range check.
MaybeError read_u8(const Json& value, std::uint8_t& out) {
    // Checked first because is_number_integer() is true for unsigned numbers as well.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The comparison is made on the full 64 bits before narrowing: 256 is refused here, where
        // a plain cast would have turned it into 0.
        if (number > 255)
            return invalid_value(describe(value), "u8");
        out = static_cast<std::uint8_t>(number);
        return std::nullopt;
    }
    // Unsigned numbers have returned above, so what arrives here is held as a signed integer, such
    // as -1.
    if (value.is_number_integer())
        return invalid_value(describe(value), "u8");
    return invalid_type(describe(value), "u8");
}

// The list must not be empty. One tag gives "`Script`", two are joined by " or ", and three give
// "one of `Commit`, `Reveal`, `Consolidate`".
std::string tag_list(std::span<const std::string_view> tags) {
    auto quoted = [](std::string_view tag) {
        std::string text;
        text.reserve(tag.size() + 2);
        text.push_back('`');
        text.append(tag);
        text.push_back('`');
        return text;
    };
    if (tags.size() == 1)
        return quoted(tags[0]);
    if (tags.size() == 2)
        return quoted(tags[0]) + " or " + quoted(tags[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += quoted(tags[i]);
    }
    return list;
}

// Keys that match no field are skipped without an error. Missing fields are judged after the
// present ones were read, so a bad value is reported ahead of a missing key.
MaybeError read_object_fields(const Json& object, std::span<const Field> fields) {
    std::vector<bool> present(fields.size(), false);
    // The tree's objects are ordered by key, so fields are met in ascending
    // key order and never twice.
    for (const auto& [key, field_value] : object.items()) {
        // If both "value" and "salt" of an InputReveal are bad, the error is about "salt", since
        // the object yields it first whatever the order of `fields`.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key)
                continue;
            if (MaybeError error = fields[i].read(field_value))
                return error;
            present[i] = true;
            break;
        }
    }
    // Here the order of `fields` does decide: of several missing required keys the first in the
    // table is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!present[i] && fields[i].required)
            return missing_field(fields[i].key);
    }
    return std::nullopt;
}

}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
    return Error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error("invalid length " + std::to_string(length) + ", expected " +
                 std::string(expected));
}

Error missing_field(std::string_view key) {
    return Error("missing field `" + std::string(key) + "`");
}

// The tree holds a key once, so the record readers cannot meet this fault; ReplyFromOutline finds
// it from the noted members.
Error duplicate_field(std::string_view key) {
    return Error("duplicate field `" + std::string(key) + "`");
}

std::string describe(const Json& value) {
    return describe_tree_value(value);
}

// A float is refused as the wrong kind even if it is whole, so 1.0 gives an invalid type. An
// integer too large for 64 bits ends there as well, because the library parses it into a float.
MaybeError read_u64(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return std::nullopt;
    }
    if (value.is_number_integer())
        return invalid_value(describe(value), "u64");
    return invalid_type(describe(value), "u64");
}

MaybeError read_bytes32(const Json& value, Hash& out) {
    if (!value.is_array())
        return invalid_type(describe(value), "an array of length 32");
    // With 31 elements of which the fifth is a string, the string is the error, not the length.
    // Elements past the 32nd are not read: 33 elements give "invalid length 33", whatever the last
    // one is.
    const std::size_t length = value.size();
    // Elements are read in order before the length is judged.
    for (std::size_t i = 0; i < length && i < out.size(); ++i) {
        if (MaybeError error = read_u8(value[i], out[i]))
            return error;
    }
    if (length < out.size())
        return invalid_length(length, "an array of length 32");
    if (length > out.size())
        return invalid_length(length, "fewer elements in array");
    return std::nullopt;
}

MaybeError read_byte_string(const Json& value, Bytes& out) {
    if (!value.is_array())
        return invalid_type(describe(value), "a sequence");
    // Sized up front so that read_u8() can write into its place; after an error the places not
    // reached hold no decoded byte.
    out.resize(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
        if (MaybeError error = read_u8(element, out[i++]))
            return error;
    }
    return std::nullopt;
}

MaybeError read_text(const Json& value, std::string& out) {
    if (!value.is_string())
        return invalid_type(describe(value), "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

// In the array form the order of `fields` is the order of the elements, so reordering a table
// changes which input is accepted. Optional fields at the end may be left out there.
MaybeError read_record(const Json& value, RecordName record, std::span<const Field> fields) {
    if (value.is_object())
        return read_object_fields(value, fields);
    if (!value.is_array())
        return invalid_type(describe(value), "struct " + std::string(record.name));
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < length) {
            if (MaybeError error = fields[i].read(value[i]))
                return error;
        } else if (fields[i].required) {
            // The number reported is the position of the first missing required field, which can
            // exceed the real length. A Batch array of 3 elements lacks "coinbase" at 3, which is
            // optional, and fails on "timestamp" with "invalid length 4".
            return invalid_length(i, "struct " + std::string(record.name) + " with " +
                                         std::to_string(fields.size()) + " elements");
        }
    }
    // Surplus elements are judged last, after all the fields were read without an error.
    if (length > fields.size())
        return invalid_length(length, "fewer elements in array");
    return std::nullopt;
}

// Unlike read_record() this refuses the array form. A bare string such as "Commit" arrives with no
// content and is reported as a unit variant.
MaybeError read_struct_variant(const Json* content, std::span<const Field> fields) {
    if (content == nullptr)
        return invalid_type("unit variant", "struct variant");
    if (!content->is_object())
        return invalid_type(describe(*content), "struct variant");
    return read_object_fields(*content, fields);
}

// `out` must be used only after success: for an unknown tag the content may already be set while
// the index is not.
MaybeError split_tagged(const Json& value, std::span<const std::string_view> tags, Tagged& out) {
    std::string_view tag;
    if (value.is_string()) {
        tag = value.get_ref<const std::string&>();
        out.content = nullptr;
    } else if (value.is_object()) {
        // Both {} and an object with two keys fail here, before a tag is compared.
        if (value.size() != 1)
            return invalid_value("map", "map with a single key");
        tag = value.begin().key();
        out.content = &value.begin().value();
    } else {
        return invalid_type(describe(value), "string or map");
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == tag) {
            out.index = i;
            return std::nullopt;
        }
    }
    // `tag` views a string inside `value`, so the message is built while that is still alive.
    return Error("unknown variant `" + std::string(tag) + "`, expected " + tag_list(tags));
}

}  // namespace json_read

namespace json_read {

// Declared ahead because the field helpers below pass them to read_list() before they are defined.
[[nodiscard]] MaybeError read_transaction_into(const Json& value, Transaction& out);
[[nodiscard]] MaybeError read_output_into(const Json& value, Output& out);
[[nodiscard]] MaybeError read_predicate_into(const Json& value, Predicate& out);
[[nodiscard]] MaybeError read_witness_into(const Json& value, Witness& out);
[[nodiscard]] MaybeError read_input_reveal_into(const Json& value, InputReveal& out);

namespace {

// The position of a tag is the case number in read_transaction_into(), so the two must change
// together.
constexpr std::array<std::string_view, 3> TRANSACTION_TAGS = {"Commit", "Reveal", "Consolidate"};
// Same tie as above, to the cases in read_output_into().
constexpr std::array<std::string_view, 3> OUTPUT_TAGS = {"Standard", "Confidential", "DataBurn"};
// With a single tag a successful split can only mean index 0, so the readers of predicates and
// witnesses do not look at it.
constexpr std::array<std::string_view, 1> PREDICATE_TAGS = {"Script"};
constexpr std::array<std::string_view, 1> WITNESS_TAGS = {"ScriptInputs"};

// The field made here keeps a reference to `target`, so it may live no longer than the record; the
// tables below are locals of the reader that fills it. This and the helpers after it make required
// fields.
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

// Variants are read by key, so the order of this table matters just for which missing field is
// named: an empty object gives "missing field `commitment`".
MaybeError read_commit(const Json* content, Commit& out) {
    const Field fields[] = {bytes32_field("commitment", out.commitment),
                            u64_field("spam_nonce", out.spam_nonce)};
    return read_struct_variant(content, fields);
}

// Inputs and witnesses are read as two separate lists, and their lengths are not compared here.
MaybeError read_reveal(const Json* content, Reveal& out) {
    const Field fields[] = {
        inputs_field(out.inputs),
        {"witnesses", true,
         [&out](const Json& v) { return read_list(v, out.witnesses, read_witness_into); }},
        outputs_field(out.outputs),
        bytes32_field("salt", out.salt)};
    return read_struct_variant(content, fields);
}

// One witness stands for the whole record, where Reveal reads a list of them.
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
        // An item of exactly MAX_WITNESS_ITEM bytes passes. The first one over it is named by its
        // index, counted from 0.
        if (witness.stack[i].size() > MAX_WITNESS_ITEM) {
            return Error("Witness stack item " + std::to_string(i) + " is " +
                         std::to_string(witness.stack[i].size()) + " bytes (max " +
                         std::to_string(MAX_WITNESS_ITEM) + ")");
        }
    }
    return std::nullopt;
}

// Turns an out-parameter reader into a Result. The record is a local, so one left half filled by
// an error never reaches the caller.
template <class T>
Result<T> to_result(const Json& value, MaybeError (*read)(const Json&, T&)) {
    T out{};
    if (MaybeError error = read(value, out))
        return std::move(*error);
    return out;
}

}  // namespace

// emplace() puts a fresh alternative in place before it is read, so nothing of an earlier value
// remains in `out`.
MaybeError read_transaction_into(const Json& value, Transaction& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, TRANSACTION_TAGS, tagged))
        return error;
    switch (tagged.index) {
        case 0:
            return read_commit(tagged.content, out.emplace<Commit>());
        case 1:
            return read_reveal(tagged.content, out.emplace<Reveal>());
        // Stands for index 2, as split_tagged() succeeds just with positions inside the tag list.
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
            Standard& standard = out.emplace<Standard>();
            // The fields refer to `standard`, which lives inside `out`; another emplace() before
            // the read would leave them dangling.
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
            // Judged after both fields were read, so a missing "value_burned" is reported ahead of
            // a payload that is too large. A payload of exactly the maximum passes.
            if (burn.payload.size() > MAX_DATABURN_PAYLOAD) {
                return Error("DataBurn payload exceeds max size of " +
                             std::to_string(MAX_DATABURN_PAYLOAD));
            }
            return std::nullopt;
        }
    }
}

// Takes {"Script": {"bytecode": [1, 2]}}; the bare string "Script" fails in read_struct_variant().
MaybeError read_predicate_into(const Json& value, Predicate& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, PREDICATE_TAGS, tagged))
        return error;
    Script& script = out.emplace<Script>();
    const Field fields[] = {bytes_field("bytecode", script.bytecode)};
    return read_struct_variant(tagged.content, fields);
}

// The content is the stack itself, not an object with named fields: {"ScriptInputs": [[1, 2], []]}
// gives two items, of 2 and 0 bytes.
MaybeError read_witness_into(const Json& value, Witness& out) {
    Tagged tagged;
    if (MaybeError error = split_tagged(value, WITNESS_TAGS, tagged))
        return error;
    // Has to come before the content is dereferenced, since the bare-string form has none.
    if (tagged.content == nullptr)
        return invalid_type("unit variant", "newtype variant");
    ScriptInputs& inputs = out.emplace<ScriptInputs>();
    if (MaybeError error = read_list(*tagged.content, inputs.stack, read_byte_string))
        return error;
    return check_witness_items(inputs);
}

// As "commitment" is optional and last, the array form may have 3 or 4 elements; with 2 the error
// is "invalid length 2".
MaybeError read_input_reveal_into(const Json& value, InputReveal& out) {
    const Field fields[] = {
        {"predicate", true,
         [&out](const Json& v) { return read_predicate_into(v, out.predicate); }},
        u64_field("value", out.value),
        bytes32_field("salt", out.salt),
        {"commitment", false, [&out](const Json& v) -> MaybeError {
             // An explicit null clears the commitment, while a missing key leaves what `out` held.
             if (v.is_null()) {
                 out.commitment.reset();
                 return std::nullopt;
             }
             // Decoded into a local first, so a failure half way leaves the record's commitment as
             // it was.
             Hash commitment{};
             if (MaybeError error = read_bytes32(v, commitment))
                 return error;
             out.commitment = commitment;
             return std::nullopt;
         }}};
    return read_record(value, RecordName{"InputReveal"}, fields);
}

namespace {

// A record, not a variant, so {"nonce": 5, "final_hash": [...]} and [5, [...]] are both accepted.
MaybeError read_extension_into(const Json& value, Extension& out) {
    const Field fields[] = {
        {"nonce", true, [&out](const Json& v) { return read_u64(v, out.nonce); }},
        {"final_hash", true, [&out](const Json& v) { return read_bytes32(v, out.final_hash); }}};
    return read_record(value, RecordName{"Extension"}, fields);
}

// All three fields are required, so in the array form it takes exactly three elements: address,
// value, salt.
MaybeError read_coinbase_output_into(const Json& value, CoinbaseOutput& out) {
    const Field fields[] = {
        {"address", true, [&out](const Json& v) { return read_bytes32(v, out.address); }},
        {"value", true, [&out](const Json& v) { return read_u64(v, out.value); }},
        {"salt", true, [&out](const Json& v) { return read_bytes32(v, out.salt); }}};
    return read_record(value, RecordName{"CoinbaseOutput"}, fields);
}

// This order is the array form of a batch. "coinbase" and "state_root" may be missing from an
// object, but an array has to fill their places, because the required "prev_header_hash" comes
// after them. Neither takes null: a null coinbase is an invalid type.
MaybeError read_batch_into(const Json& value, Batch& out) {
    const Field fields[] = {
        {"prev_varnholt", true,
         [&out](const Json& v) { return read_bytes32(v, out.prev_varnholt); }},
        {"transactions", true,
         [&out](const Json& v) { return read_list(v, out.transactions, read_transaction_into); }},
        {"extension", true,
         [&out](const Json& v) { return read_extension_into(v, out.extension); }},
        {"coinbase", false,
         [&out](const Json& v) { return read_list(v, out.coinbase, read_coinbase_output_into); }},
        {"timestamp", true, [&out](const Json& v) { return read_u64(v, out.timestamp); }},
        {"target", true, [&out](const Json& v) { return read_bytes32(v, out.target); }},
        {"state_root", false, [&out](const Json& v) { return read_bytes32(v, out.state_root); }},
        {"prev_header_hash", true,
         [&out](const Json& v) { return read_bytes32(v, out.prev_header_hash); }}};
    return read_record(value, RecordName{"Batch"}, fields);
}

}  // namespace

}  // namespace json_read

Result<Batch> read_batch(nlohmann::json value) {
    Batch batch;  // optional fields start at their defaults: no coinbase, zero state root
    if (auto error = json_read::read_batch_into(value, batch))
        return std::move(*error);
    return batch;
}

// This and the four readers after it decode a single record on its own, by the same functions that
// read it inside a batch.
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

namespace {

using Json = nlohmann::json;

// Where the reader stands: line and column of the last character consumed,
// and how many characters that is, to tell which of two places comes first.
struct ReadPosition {
    // Comparisons of two places use this alone; line and column serve the message.
    std::size_t offset = 0;
    std::size_t line = 1;
    // Zero until a character of the line was consumed, so the first character of a line is column
    // 1.
    std::size_t column = 0;
};

// A character iterator that keeps the position up to date as the JSON reader
// consumes the text, so that what the reader reports can be placed.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The position is shared, not owned: copies of the iterator advance the same one, and it must
    // outlive them. The end iterator gets it too but is there for comparison.
    CountingIterator(const char* at, ReadPosition* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        if (*at_ == '\n') {
            ++position_->line;
            position_->column = 0;
        } else {
            ++position_->column;
        }
        ++position_->offset;
        ++at_;
        return *this;
    }
    // The copy keeps its place in the text but shares the position, which has already moved on.
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // The place in the text decides alone; the shared position would be the same for both sides.
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* at_;
    ReadPosition* position_;
};

// An error of the reply text and where the reader stood when it was plain.
struct PlacedError {
    Error error;
    ReadPosition at;
};

// One member of the reply, as the text has it: the tree keeps neither where
// anything stood nor the earlier value of a repeated key.
struct Member {
    std::optional<std::string> key;  // none in the array form
    ReadPosition key_at;
    std::optional<Json> value;  // none yet; a container stands as an empty one of its kind
    ReadPosition value_at;      // where a scalar ended or a container opened
};

// The reply's own level, noted while the tree is built.
struct Outline {
    std::optional<Json> root;  // as Member::value
    ReadPosition root_at;
    std::vector<Member> members;
    // Stays empty when the text breaks off before the outermost container ends, which read() takes
    // as a sign that missing fields cannot be judged.
    std::optional<ReadPosition> closed_at;
    std::optional<ReadPosition> too_deep_at;  // the first container past MAX_JSON_DEPTH
};

// At a start event the library has no finished container to hand over, so an empty one of the
// right kind is made from the event.
Json empty_container(Json::parse_event_t event) {
    return event == Json::parse_event_t::object_start ? Json::object() : Json::array();
}

// Notes the outline as the reader builds the tree; the tree keeps every value.
struct OutlineNotes {
    // Pointers, because the library keeps its own copies of the callback; the notes have to land
    // in the one outline the caller sees.
    Outline* outline;
    const ReadPosition* position;

    // Depth 0 is the outermost value and depth 1 its direct members. Deeper values are passed
    // over, as the finished tree supplies them.
    void value(int depth, Json value) {
        if (depth == 0) {
            outline->root = std::move(value);
            outline->root_at = *position;
            return;
        }
        if (depth != 1)
            return;
        std::vector<Member>& members = outline->members;
        // Object members were already added by their key event and now receive their value. Array
        // elements have no such event, so the entry is made here.
        if (!outline->root->is_object())
            members.emplace_back();
        members.back().value = std::move(value);
        members.back().value_at = *position;
    }

    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // The outermost container has depth 0 but is level 1, hence the + 1. Parsing goes
                // on afterwards, and read_work_response() weighs the place against the other
                // errors.
                if (static_cast<std::size_t>(depth) + 1 > MAX_JSON_DEPTH && !outline->too_deep_at)
                    outline->too_deep_at = *position;
                value(depth, empty_container(event));
                break;
            case Event::key:
                if (depth == 1) {
                    // Added without a value, so that a text ending right after the key can be told
                    // from one where the value was read. A repeated key gets an entry of its own.
                    outline->members.push_back(
                        Member{parsed.get<std::string>(), *position, std::nullopt, {}});
                }
                break;
            case Event::value:
                value(depth, parsed);
                break;
            case Event::object_end:
            case Event::array_end:
                // Ends of inner containers are ignored; this place is where missing fields get
                // reported.
                if (depth == 0)
                    outline->closed_at = *position;
                break;
        }
        // Returning false would make the library drop the value from the tree.
        return true;
    }
};

// The order is used three times: as the positions in the array form, as the case numbers in
// read_field() and as the index into REPLY_REQUIRED.
constexpr std::array<std::string_view, 4> REPLY_KEYS = {"height", "target", "share_target",
                                                        "batch"};
constexpr std::array<bool, 4> REPLY_REQUIRED = {true, true, false, true};
constexpr std::size_t BATCH_INDEX = 3;

// The reply's fields from its outline, judged in the order the text has
// them; the first fault found is the reply's error.
class ReplyFromOutline {
  public:
    explicit ReplyFromOutline(const Outline& outline) : outline_(outline) {}

    // Nothing is returned for a sound reply, but also for a text that broke off before a fault was
    // plain; the reader's own error then stands.
    std::optional<PlacedError> read(TreeReply& reply) {
        if (!outline_.root)
            return std::nullopt;
        if (!outline_.root->is_structured()) {
            return PlacedError{
                json_read::invalid_type(describe_tree_value(*outline_.root), "struct WorkResponse"),
                outline_.root_at};
        }
        const bool by_key = outline_.root->is_object();
        std::array<bool, REPLY_KEYS.size()> seen{};
        // Members come in the order of the text, not by key as in the tree, so the first fault met
        // is also the first one in the text.
        for (std::size_t m = 0; m < outline_.members.size(); ++m) {
            const Member& member = outline_.members[m];
            std::size_t index = m;
            if (by_key) {
                index = index_of(*member.key);
                // Reported at the second key, before its value is looked at: in {"height": 1,
                // "height": "x"} the fault is the repetition, not the string.
                if (index < REPLY_KEYS.size() && seen[index])
                    return PlacedError{json_read::duplicate_field(REPLY_KEYS[index]),
                                       member.key_at};
            } else if (index >= REPLY_KEYS.size()) {
                // A fifth element is refused at once, so this fault comes before an error in the
                // text after it.
                return PlacedError{Error("trailing characters"), member.value_at};
            }
            if (!member.value)
                return std::nullopt;  // the text ends before its value
            // Unknown keys are skipped, and repeating one is no fault.
            if (index >= REPLY_KEYS.size())
                continue;
            if (MaybeError error = read_field(index, *member.value, reply))
                return PlacedError{std::move(*error), member.value_at};
            seen[index] = true;
        }
        if (!outline_.closed_at)
            return std::nullopt;
        for (std::size_t i = 0; i < REPLY_KEYS.size(); ++i) {
            // In the array form [5, "t"], index 2 is optional and passed over, so the error reads
            // "invalid length 3, expected struct WorkResponse with 4 elements". In the object form
            // the same gap names "batch".
            if (seen[i] || !REPLY_REQUIRED[i])
                continue;
            return PlacedError{
                by_key ? json_read::missing_field(REPLY_KEYS[i])
                       : json_read::invalid_length(i, "struct WorkResponse with 4 elements"),
                *outline_.closed_at};
        }
        return std::nullopt;
    }

  private:
    using MaybeError = std::optional<Error>;

    // Gives REPLY_KEYS.size() for a key that is not in the list, which read() tests before using
    // the index.
    static std::size_t index_of(std::string_view key) {
        std::size_t index = 0;
        while (index < REPLY_KEYS.size() && REPLY_KEYS[index] != key)
            ++index;
        return index;
    }

    static MaybeError read_field(std::size_t index, const Json& value, TreeReply& reply) {
        switch (index) {
            case 0:
                return json_read::read_u64(value, reply.height);
            case 1:
                return json_read::read_text(value, reply.target);
            case 2: {
                // Null and a missing share target end alike, with no value; another kind than a
                // string is an error.
                if (value.is_null()) {
                    reply.share_target.reset();
                    return std::nullopt;
                }
                std::string text;
                if (MaybeError error = json_read::read_text(value, text))
                    return error;
                reply.share_target = std::move(text);
                return std::nullopt;
            }
            default:
                reply.batch = value;  // a container is taken from the tree
                return std::nullopt;
        }
    }

    const Outline& outline_;
};

}  // namespace

// One pass over the text yields the tree, the outline and perhaps a syntax error. The earliest of
// the faults found becomes the result, with its line and column in the message.
Result<TreeReply> read_work_response(std::string_view body) {
    ReadPosition position;
    Outline outline;
    Json root;
    std::optional<PlacedError> syntax;
    try {
        // Handing over iterators instead of the text is what lets `position` follow the reader, so
        // that the callback and the catch below can note a place.
        root = Json::parse(CountingIterator(body.data(), &position),
                           CountingIterator(body.data() + body.size(), &position),
                           OutlineNotes{&outline, &position});
    } catch (const Json::exception& error) {
        // The outline keeps what was noted before the exception, so a fault in an earlier member
        // can still win over this one.
        syntax = PlacedError{Error(reader_message(error.what())), position};
    }
    TreeReply reply;
    // The reader stops at the first of them. At one place, a container too
    // deep is refused before the reply looks at it, and both come before what
    // the reader could not read after them.
    std::optional<PlacedError> first;
    auto consider = [&first](std::optional<PlacedError> error) {
        // The comparison is strict, so at equal offsets the error considered first is kept; the
        // order of the three calls below is therefore part of the rule.
        if (error && (!first || error->at.offset < first->at.offset))
            first = std::move(error);
    };
    if (outline.too_deep_at)
        consider(PlacedError{Error("recursion limit exceeded"), *outline.too_deep_at});
    consider(ReplyFromOutline(outline).read(reply));
    consider(std::move(syntax));
    if (first) {
        return Error(first->error.message() + " at line " + std::to_string(first->at.line) +
                     " column " + std::to_string(first->at.column));
    }
    // Reached without an error, so the parse completed and `root` is the full tree. A repeated
    // "batch" was refused above, hence the lookup finds the one that was noted.
    if (reply.batch.is_structured())
        reply.batch = root.is_object() ? root["batch"] : root[BATCH_INDEX];
    return reply;
}

}  // namespace varnholt::reference
