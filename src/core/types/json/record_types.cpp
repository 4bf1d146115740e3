/*
 * Holds the constant tables that say how the chain's records look in JSON, with the small
 * functions those tables point to. A table sees its record only as void*, so each function casts
 * the pointer back to the one type it was written for, and table and function must agree on that
 * type. Tables refer to one another by address, from the batch down to single numbers and byte
 * arrays, so each stands after the ones it uses. Callers enter through the ValueType references
 * returned at the end.
 */
#include "core/types/json/record_types.hpp"

#include <string>

namespace varnholt::records {
namespace {

// Finds the record type inside a pointer to member, so that a table can write
// field_of<&Script::bytecode> without naming Script twice. The general form has no body, so
// anything but a pointer to member fails to compile.
template <class T>
struct member_of;
template <class Record, class Member>
struct member_of<Member Record::*> {
    using record = Record;
};

template <auto Member>
void* field_of(void* record) {
    using Record = typename member_of<decltype(Member)>::record;
    // The cast is unchecked: record must point to exactly the type that declares Member.
    return &(static_cast<Record*>(record)->*Member);
}

template <auto Member>
void* batch_field(void* target) {
    // A batch is read through a BatchTarget, so there is one more pointer to follow than in
    // field_of.
    return &(static_cast<BatchTarget*>(target)->batch->*Member);
}

// Drops whatever the record held before; a field that the JSON then leaves out keeps the default
// given here.
template <class T>
void reset_to_default(void* record) {
    *static_cast<T*>(record) = T{};
}

template <class Variant, class Alternative>
void* emplace_record(void* variant) {
    // emplace destroys the alternative held until now, so a content pointer from an earlier call
    // is no longer valid.
    return &static_cast<Variant*>(variant)->template emplace<Alternative>();
}

void* emplace_script_inputs(void* variant) {
    // Gives the stack inside ScriptInputs and not the struct, because the content of this tag is
    // described as a list and the list functions cast to a vector.
    return &static_cast<Witness*>(variant)->emplace<ScriptInputs>().stack;
}

template <class T>
void clear_list(void* list) {
    static_cast<std::vector<T>*>(list)->clear();
}

template <class T>
void* new_element(void* list) {
    // The new element is in the vector before it is read. Growing may move the earlier elements,
    // so only the newest pointer may be used; filling an element's own inner lists does not move
    // the element itself.
    return &static_cast<std::vector<T>*>(list)->emplace_back();
}

// Stands in for element_done where elements are read in place in their vector and need no further
// step.
void nothing(void*) {}

// The size checks run after the whole value was read, so that a reading
// error anywhere in it is reported first.
MaybeError check_witness_items(const void* list) {
    // Reports the first item that is too long, counted from 0. With sizes MAX_WITNESS_ITEM and
    // MAX_WITNESS_ITEM + 1, the first passes and the error names item 1. An empty stack passes.
    const auto& stack = *static_cast<const std::vector<Bytes>*>(list);
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].size() > MAX_WITNESS_ITEM) {
            return Error("Witness stack item " + std::to_string(i) + " is " +
                         std::to_string(stack[i].size()) + " bytes (max " +
                         std::to_string(MAX_WITNESS_ITEM) + ")");
        }
    }
    return std::nullopt;
}

MaybeError check_data_burn(const void* record) {
    // A payload of exactly MAX_DATABURN_PAYLOAD bytes passes.
    if (static_cast<const DataBurn*>(record)->payload.size() > MAX_DATABURN_PAYLOAD) {
        return Error("DataBurn payload exceeds max size of " +
                     std::to_string(MAX_DATABURN_PAYLOAD));
    }
    return std::nullopt;
}

// Resets the batch behind the pointer, not the BatchTarget, whose two pointers must outlive the
// reset for the fields to be reached.
void reset_batch(void* target) {
    *static_cast<BatchTarget*>(target)->batch = Batch{};
}

void restart_transactions(void* sink) {
    // Here and in the next two functions the "list" is a TransactionSink. For two transactions
    // read whole the calls run restart, next, keep, next, keep.
    static_cast<TransactionSink*>(sink)->restart();
}
void* next_transaction(void* sink) {
    return &static_cast<TransactionSink*>(sink)->next();
}
void keep_transaction(void* sink) {
    static_cast<TransactionSink*>(sink)->keep();
}
void* batch_transactions(void* target) {
    // Returns the stored pointer itself, without taking its address, since the sink lives outside
    // the BatchTarget. The sink functions above cast it straight back to TransactionSink.
    return static_cast<BatchTarget*>(target)->transactions;
}

template <class Variant>
std::size_t held_index(const void* variant) {
    // The index counts alternatives in the order the variant type declares them. A table's
    // variants must stand in that same order for the index to pick the right entry.
    return static_cast<const Variant*>(variant)->index();
}

template <class Variant, class Alternative>
const void* held_record(const void* variant) {
    // std::get throws if the variant holds another alternative, so held has to be asked first.
    return &std::get<Alternative>(*static_cast<const Variant*>(variant));
}

const void* held_script_inputs(const void* variant) {
    // The counterpart of emplace_script_inputs: it too gives the inner stack, so reading and
    // writing see the same list.
    return &std::get<ScriptInputs>(*static_cast<const Witness*>(variant)).stack;
}

template <class T>
std::size_t list_size(const void* list) {
    return static_cast<const std::vector<T>*>(list)->size();
}

template <class T>
const void* list_element(const void* list, std::size_t index) {
    // The index is not checked; it must be below what list_size gives.
    return &(*static_cast<const std::vector<T>*>(list))[index];
}

constexpr std::string_view STRUCT_VARIANT = "struct variant";

// Worked out once a record, at compile time.
template <const auto& Fields>
constexpr auto KEY_ORDER = key_order(Fields);

// The content of a struct variant: read from an object only.
template <const auto& Fields, class T>
constexpr RecordType variant_record(MaybeError (*check)(const void*) = nullptr) {
    // length_expected is left empty, which is what makes the record object form only. The spans
    // refer to Fields and KEY_ORDER<Fields>, both of static storage, so they stay valid after this
    // function returns.
    return RecordType{.expected = STRUCT_VARIANT,
                      .fields = Fields,
                      .key_order = KEY_ORDER<Fields>,
                      .reset = reset_to_default<T>,
                      .check = check};
}

// A record that may also come as an array of its fields in declared order.
template <const auto& Fields, class T>
constexpr RecordType named_record(std::string_view expected, std::string_view length_expected,
                                  void (*reset)(void*) = reset_to_default<T>) {
    // length_expected is written by hand and must be kept in step with the number of entries in
    // Fields, optional ones included. No check is set, so a record built here has no test of its
    // own after its fields.
    return RecordType{.expected = expected,
                      .length_expected = length_expected,
                      .fields = Fields,
                      .key_order = KEY_ORDER<Fields>,
                      .reset = reset};
}

// These four need no further table: the shape alone says how the value is read, and the other
// pointers stay null.
constexpr ValueType U64{.shape = Shape::U64};
constexpr ValueType BYTES32{.shape = Shape::Bytes32};
constexpr ValueType OPTIONAL_BYTES32{.shape = Shape::OptionalBytes32};
constexpr ValueType BYTE_STRING{.shape = Shape::ByteString};

template <class T>
constexpr ListType list_of(const ValueType* element, MaybeError (*check)(const void*) = nullptr) {
    // The element table must describe a T, since new_element<T> hands out a T that is then filled
    // through that table. Both the reading and the writing functions are set, so these lists work
    // in both directions.
    return ListType{.element = element,
                    .begin = clear_list<T>,
                    .element_target = new_element<T>,
                    .element_done = nothing,
                    .check = check,
                    .size = list_size<T>,
                    .element_at = list_element<T>};
}

template <class Variant, class Alternative>
constexpr VariantType variant_of(std::string_view tag, const ValueType* content) {
    // content must describe Alternative: emplace returns an Alternative*, and the content's own
    // functions cast it back without a check.
    return VariantType{.tag = tag,
                       .content = content,
                       .emplace = emplace_record<Variant, Alternative>,
                       .content_of = held_record<Variant, Alternative>};
}

// Predicate: {"Script":{"bytecode":[...]}}
constexpr FieldType SCRIPT_FIELDS[] = {
    {.key = "bytecode", .type = &BYTE_STRING, .target = field_of<&Script::bytecode>}};
constexpr RecordType SCRIPT_RECORD = variant_record<SCRIPT_FIELDS, Script>();
constexpr ValueType SCRIPT{.shape = Shape::Record, .record = &SCRIPT_RECORD};
// For {"Script":{"bytecode":[1,2]}} the tag picks this entry, emplace gives a Script, field_of
// gives its bytecode, and the decoder appends 1 and 2 there.
constexpr VariantType PREDICATE_VARIANTS[] = {variant_of<Predicate, Script>("Script", &SCRIPT)};
constexpr TaggedType PREDICATE_TAGGED{.variants = PREDICATE_VARIANTS,
                                      .unit_expected = STRUCT_VARIANT,
                                      .tag_list = "`Script`",
                                      .held = held_index<Predicate>};
constexpr ValueType PREDICATE{.shape = Shape::Tagged, .tagged = &PREDICATE_TAGGED};

// Witness: {"ScriptInputs":[[...],...]}
constexpr ListType STACK_LIST = list_of<Bytes>(&BYTE_STRING, check_witness_items);
constexpr ValueType STACK{.shape = Shape::List, .list = &STACK_LIST};
// Spelled out instead of using variant_of, because the content is the stack within the alternative
// and not the alternative itself.
constexpr VariantType WITNESS_VARIANTS[] = {{.tag = "ScriptInputs",
                                             .content = &STACK,
                                             .emplace = emplace_script_inputs,
                                             .content_of = held_script_inputs}};
constexpr TaggedType WITNESS_TAGGED{.variants = WITNESS_VARIANTS,
                                    .unit_expected = "newtype variant",
                                    .tag_list = "`ScriptInputs`",
                                    .held = held_index<Witness>};
constexpr ValueType WITNESS{.shape = Shape::Tagged, .tagged = &WITNESS_TAGGED};
// The size check belongs to each stack and not to this list, so the item number in its error
// starts again from 0 for every witness.
constexpr ListType WITNESS_LIST = list_of<Witness>(&WITNESS);
constexpr ValueType WITNESSES{.shape = Shape::List, .list = &WITNESS_LIST};

// The declared order rules the array form and the missing-field errors: without predicate and
// value, predicate is the one named. Key order is commitment, predicate, salt, value, so KEY_ORDER
// holds {3, 0, 2, 1}.
constexpr FieldType INPUT_FIELDS[] = {
    {.key = "predicate", .type = &PREDICATE, .target = field_of<&InputReveal::predicate>},
    {.key = "value", .type = &U64, .target = field_of<&InputReveal::value>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&InputReveal::salt>},
    {.key = "commitment",
     .type = &OPTIONAL_BYTES32,
     .target = field_of<&InputReveal::commitment>,
     .required = false}};
// The count of 4 includes commitment, although the object form may leave that key out.
constexpr RecordType INPUT_RECORD = named_record<INPUT_FIELDS, InputReveal>(
    "struct InputReveal", "struct InputReveal with 4 elements");
constexpr ValueType INPUT{.shape = Shape::Record, .record = &INPUT_RECORD};
constexpr ListType INPUT_LIST = list_of<InputReveal>(&INPUT);
constexpr ValueType INPUTS{.shape = Shape::List, .list = &INPUT_LIST};

constexpr FieldType STANDARD_FIELDS[] = {
    {.key = "address", .type = &BYTES32, .target = field_of<&Standard::address>},
    {.key = "value", .type = &U64, .target = field_of<&Standard::value>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&Standard::salt>}};
constexpr RecordType STANDARD_RECORD = variant_record<STANDARD_FIELDS, Standard>();
constexpr FieldType CONFIDENTIAL_FIELDS[] = {
    {.key = "address", .type = &BYTES32, .target = field_of<&Confidential::address>},
    {.key = "commitment", .type = &BYTES32, .target = field_of<&Confidential::commitment>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&Confidential::salt>}};
constexpr RecordType CONFIDENTIAL_RECORD = variant_record<CONFIDENTIAL_FIELDS, Confidential>();
constexpr FieldType DATA_BURN_FIELDS[] = {
    {.key = "payload", .type = &BYTE_STRING, .target = field_of<&DataBurn::payload>},
    {.key = "value_burned", .type = &U64, .target = field_of<&DataBurn::value_burned>}};
// The check sees the record only after its fields were read, so a payload that is too long in an
// object without value_burned gives the missing-field error.
constexpr RecordType DATA_BURN_RECORD = variant_record<DATA_BURN_FIELDS, DataBurn>(check_data_burn);
constexpr ValueType STANDARD{.shape = Shape::Record, .record = &STANDARD_RECORD};
constexpr ValueType CONFIDENTIAL{.shape = Shape::Record, .record = &CONFIDENTIAL_RECORD};
constexpr ValueType DATA_BURN{.shape = Shape::Record, .record = &DATA_BURN_RECORD};
// held_index gives 0 for Standard, 1 for Confidential and 2 for DataBurn only while Output
// declares them in this order.
constexpr VariantType OUTPUT_VARIANTS[] = {
    variant_of<Output, Standard>("Standard", &STANDARD),
    variant_of<Output, Confidential>("Confidential", &CONFIDENTIAL),
    variant_of<Output, DataBurn>("DataBurn", &DATA_BURN)};
// A new variant needs its tag added to tag_list by hand, as the text is not built from the table.
constexpr TaggedType OUTPUT_TAGGED{.variants = OUTPUT_VARIANTS,
                                   .unit_expected = STRUCT_VARIANT,
                                   .tag_list = "one of `Standard`, `Confidential`, `DataBurn`",
                                   .held = held_index<Output>};
constexpr ValueType OUTPUT{.shape = Shape::Tagged, .tagged = &OUTPUT_TAGGED};
constexpr ListType OUTPUT_LIST = list_of<Output>(&OUTPUT);
constexpr ValueType OUTPUTS{.shape = Shape::List, .list = &OUTPUT_LIST};

constexpr FieldType COMMIT_FIELDS[] = {
    {.key = "commitment", .type = &BYTES32, .target = field_of<&Commit::commitment>},
    {.key = "spam_nonce", .type = &U64, .target = field_of<&Commit::spam_nonce>}};
constexpr RecordType COMMIT_RECORD = variant_record<COMMIT_FIELDS, Commit>();
// Key order is inputs, outputs, salt, witnesses, or {0, 2, 3, 1}. An object with errors in both
// witnesses and outputs therefore reports the one in outputs, though witnesses is declared first.
constexpr FieldType REVEAL_FIELDS[] = {
    {.key = "inputs", .type = &INPUTS, .target = field_of<&Reveal::inputs>},
    {.key = "witnesses", .type = &WITNESSES, .target = field_of<&Reveal::witnesses>},
    {.key = "outputs", .type = &OUTPUTS, .target = field_of<&Reveal::outputs>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&Reveal::salt>}};
constexpr RecordType REVEAL_RECORD = variant_record<REVEAL_FIELDS, Reveal>();
// Differs from a Reveal in having one witness for all its inputs: the value is a single tagged
// object, not a list of them.
constexpr FieldType CONSOLIDATE_FIELDS[] = {
    {.key = "inputs", .type = &INPUTS, .target = field_of<&Consolidate::inputs>},
    {.key = "witness", .type = &WITNESS, .target = field_of<&Consolidate::witness>},
    {.key = "outputs", .type = &OUTPUTS, .target = field_of<&Consolidate::outputs>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&Consolidate::salt>}};
constexpr RecordType CONSOLIDATE_RECORD = variant_record<CONSOLIDATE_FIELDS, Consolidate>();
constexpr ValueType COMMIT{.shape = Shape::Record, .record = &COMMIT_RECORD};
constexpr ValueType REVEAL{.shape = Shape::Record, .record = &REVEAL_RECORD};
constexpr ValueType CONSOLIDATE{.shape = Shape::Record, .record = &CONSOLIDATE_RECORD};
constexpr VariantType TRANSACTION_VARIANTS[] = {
    variant_of<Transaction, Commit>("Commit", &COMMIT),
    variant_of<Transaction, Reveal>("Reveal", &REVEAL),
    variant_of<Transaction, Consolidate>("Consolidate", &CONSOLIDATE)};
constexpr TaggedType TRANSACTION_TAGGED{.variants = TRANSACTION_VARIANTS,
                                        .unit_expected = STRUCT_VARIANT,
                                        .tag_list = "one of `Commit`, `Reveal`, `Consolidate`",
                                        .held = held_index<Transaction>};
constexpr ValueType TRANSACTION{.shape = Shape::Tagged, .tagged = &TRANSACTION_TAGGED};
// The batch's transactions go to its sink one at a time, and are written
// apart from the rest of the batch.
constexpr ListType TRANSACTION_LIST{.element = &TRANSACTION,
                                    .begin = restart_transactions,
                                    .element_target = next_transaction,
                                    .element_done = keep_transaction};
// The target of this value must be a TransactionSink. size and element_at are null, so code that
// walks lists through them cannot be given this one.
constexpr ValueType TRANSACTIONS{.shape = Shape::List, .list = &TRANSACTION_LIST};

constexpr FieldType EXTENSION_FIELDS[] = {
    {.key = "nonce", .type = &U64, .target = field_of<&Extension::nonce>},
    {.key = "final_hash", .type = &BYTES32, .target = field_of<&Extension::final_hash>}};
constexpr RecordType EXTENSION_RECORD = named_record<EXTENSION_FIELDS, Extension>(
    "struct Extension", "struct Extension with 2 elements");
constexpr ValueType EXTENSION{.shape = Shape::Record, .record = &EXTENSION_RECORD};

constexpr FieldType COINBASE_FIELDS[] = {
    {.key = "address", .type = &BYTES32, .target = field_of<&CoinbaseOutput::address>},
    {.key = "value", .type = &U64, .target = field_of<&CoinbaseOutput::value>},
    {.key = "salt", .type = &BYTES32, .target = field_of<&CoinbaseOutput::salt>}};
constexpr RecordType COINBASE_RECORD = named_record<COINBASE_FIELDS, CoinbaseOutput>(
    "struct CoinbaseOutput", "struct CoinbaseOutput with 3 elements");
constexpr ValueType COINBASE_OUTPUT{.shape = Shape::Record, .record = &COINBASE_RECORD};
constexpr ListType COINBASE_LIST = list_of<CoinbaseOutput>(&COINBASE_OUTPUT);
constexpr ValueType COINBASE{.shape = Shape::List, .list = &COINBASE_LIST};

// Each target here expects a BatchTarget, so a new field needs batch_field; field_of would take
// the pair of pointers for a Batch. coinbase and state_root may be missing and then keep what
// Batch{} gives. Key order is coinbase, extension, prev_header_hash, prev_varnholt, state_root,
// target, timestamp, transactions, or {3, 2, 7, 0, 6, 5, 4, 1}.
constexpr FieldType BATCH_FIELDS[] = {
    {.key = "prev_varnholt", .type = &BYTES32, .target = batch_field<&Batch::prev_varnholt>},
    {.key = "transactions", .type = &TRANSACTIONS, .target = batch_transactions},
    {.key = "extension", .type = &EXTENSION, .target = batch_field<&Batch::extension>},
    {.key = "coinbase",
     .type = &COINBASE,
     .target = batch_field<&Batch::coinbase>,
     .required = false},
    {.key = "timestamp", .type = &U64, .target = batch_field<&Batch::timestamp>},
    {.key = "target", .type = &BYTES32, .target = batch_field<&Batch::target>},
    {.key = "state_root",
     .type = &BYTES32,
     .target = batch_field<&Batch::state_root>,
     .required = false},
    {.key = "prev_header_hash", .type = &BYTES32, .target = batch_field<&Batch::prev_header_hash>}};
// reset_batch has to be passed: the default would cast the BatchTarget to a Batch and write over
// it.
constexpr RecordType BATCH_RECORD =
    named_record<BATCH_FIELDS, Batch>("struct Batch", "struct Batch with 8 elements", reset_batch);
constexpr ValueType BATCH{.shape = Shape::Record, .record = &BATCH_RECORD};

}  // namespace

// The target that goes with this type is a BatchTarget with both pointers set, not a Batch. The
// types below take a pointer to the record or variant itself.
const ValueType& batch_type() {
    return BATCH;
}
const ValueType& transaction_type() {
    return TRANSACTION;
}
const ValueType& output_type() {
    return OUTPUT;
}
const ValueType& predicate_type() {
    return PREDICATE;
}
const ValueType& witness_type() {
    return WITNESS;
}
const ValueType& input_reveal_type() {
    return INPUT;
}
const ValueType& extension_type() {
    return EXTENSION;
}

}  // namespace varnholt::records
