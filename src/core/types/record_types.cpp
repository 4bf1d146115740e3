/*
 * Describes the chain's JSON records as constant tables that the decoder walks. A ValueType gives
 * the shape and points to a record, tagged or list table, whose entries point on to the types of
 * their parts. Small functions connect the tables to the C++ types: each takes an untyped pointer
 * to a container and returns the place where the next part is written. The compiler cannot check
 * these pointers, so a table's functions and its element or content type must agree. Tables are
 * built from the leaves up, ending in the types handed out at the bottom.
 */
#include "core/types/record_types.hpp"

namespace varnholt::decoding {
namespace {

// Recovers the class from a member pointer, so that field_of needs just one argument:
// &Script::bytecode gives Script. The general form has no body, so anything but a member pointer
// fails to compile.
template <class T>
struct member_of;
template <class Record, class Member>
struct member_of<Member Record::*> {
    using record = Record;
};

// Each member gets its own plain function, which fits FieldType's target pointer. Given a Commit,
// field_of<&Commit::spam_nonce> returns the address of that Commit's spam_nonce.
template <auto Member>
void* field_of(void* record) {
    using Record = typename member_of<decltype(Member)>::record;
    return &(static_cast<Record*>(record)->*Member);
}

// The batch table's record pointer is a BatchTarget, so this takes one more step to reach the
// Batch. Using field_of in that table would treat the BatchTarget's own memory as a Batch.
template <auto Member>
void* batch_field(void* target) {
    return &(static_cast<BatchTarget*>(target)->batch->*Member);
}

// Clears what an earlier reading left, so a field missing from the text cannot keep an old value.
template <class T>
void reset_to_default(void* record) {
    *static_cast<T*>(record) = T{};
}

// Destroys the variant's former alternative, so pointers into it are dead afterwards. The returned
// address is that of a fresh Alternative, ready for its content table.
template <class Variant, class Alternative>
void* emplace_record(void* variant) {
    return &static_cast<Variant*>(variant)->template emplace<Alternative>();
}

// In JSON the content of ScriptInputs is the bare array, not an object with a "stack" key. Hence
// the address of the inner vector, which is what the functions of STACK_LIST cast to.
void* emplace_script_inputs(void* variant) {
    return &static_cast<Witness*>(variant)->emplace<ScriptInputs>().stack;
}

template <class T>
void clear_list(void* list) {
    static_cast<std::vector<T>*>(list)->clear();
}

// Growing the vector may move its elements, so an address given out earlier is no longer valid. An
// element must be read to its end before the next one is requested.
template <class T>
void* new_element(void* list) {
    return &static_cast<std::vector<T>*>(list)->emplace_back();
}

// The element_done step for plain vectors, whose elements are already in their final place.
void nothing(void*) {}

// The size checks run after the whole value was read, so that a reading
// error anywhere in it is reported first.
MaybeError check_witness_items(const void* list) {
    const auto& stack = *static_cast<const std::vector<Bytes>*>(list);
    // The limit is inclusive and counting starts at 0. If the second and fourth items are both too
    // long, the error names item 1.
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].size() > MAX_WITNESS_ITEM) {
            return Error("Witness stack item " + std::to_string(i) + " is " +
                         std::to_string(stack[i].size()) + " bytes (max " +
                         std::to_string(MAX_WITNESS_ITEM) + ")");
        }
    }
    return std::nullopt;
}

// A payload of exactly MAX_DATABURN_PAYLOAD bytes passes; one byte more is an error.
MaybeError check_data_burn(const void* record) {
    if (static_cast<const DataBurn*>(record)->payload.size() > MAX_DATABURN_PAYLOAD) {
        return Error("DataBurn payload exceeds max size of " +
                     std::to_string(MAX_DATABURN_PAYLOAD));
    }
    return std::nullopt;
}

// Resets only the Batch. The sink has its own restart, tied to the start of the transactions list.
void reset_batch(void* target) {
    *static_cast<BatchTarget*>(target)->batch = Batch{};
}

// Serves as the list's begin step, so when the "transactions" key is repeated the later list
// starts afresh instead of adding to the former one.
void restart_transactions(void* sink) {
    static_cast<TransactionSink*>(sink)->restart();
}
// Lends the place for one transaction; keep_transaction then tells the sink that it was read
// whole. A transaction that fails halfway is thus not kept by this pair.
void* next_transaction(void* sink) {
    return &static_cast<TransactionSink*>(sink)->next();
}
void keep_transaction(void* sink) {
    static_cast<TransactionSink*>(sink)->keep();
}
// Returns the sink itself, not the address of the pointer to it, since the functions of
// TRANSACTION_LIST cast straight to TransactionSink.
void* batch_transactions(void* target) {
    return static_cast<BatchTarget*>(target)->transactions;
}

constexpr std::string_view STRUCT_VARIANT = "struct variant";

// These shapes are leaves and need no table. What they write to is fixed by the shape: a
// ByteString, for instance, is appended to a vector of bytes.
constexpr ValueType U64{Shape::U64};
constexpr ValueType BYTES32{Shape::Bytes32};
constexpr ValueType OPTIONAL_BYTES32{Shape::OptionalBytes32};
constexpr ValueType BYTE_STRING{Shape::ByteString};

// T must be the type that `element` writes, and the target field a std::vector<T>. Both are the
// caller's duty, as the pointers are untyped.
template <class T>
constexpr ListType list_of(const ValueType* element) {
    return ListType{element, clear_list<T>, new_element<T>, nothing, nullptr};
}

// Predicate: {"Script":{"bytecode":[...]}}
constexpr FieldType SCRIPT_FIELDS[] = {
    {"bytecode", true, &BYTE_STRING, field_of<&Script::bytecode>}};
constexpr RecordType SCRIPT_RECORD{STRUCT_VARIANT, "", SCRIPT_FIELDS, reset_to_default<Script>,
                                   nullptr};
constexpr ValueType SCRIPT{Shape::Record, &SCRIPT_RECORD};
// A variant's content table and its emplace function must name the same alternative, because the
// fields are written into whatever emplace returned.
constexpr VariantType PREDICATE_VARIANTS[] = {
    {"Script", &SCRIPT, emplace_record<Predicate, Script>}};
constexpr TaggedType PREDICATE_TAGGED{PREDICATE_VARIANTS, STRUCT_VARIANT, "`Script`"};
constexpr ValueType PREDICATE{Shape::Tagged, nullptr, &PREDICATE_TAGGED};

// Witness: {"ScriptInputs":[[...],...]}
constexpr ListType STACK_LIST{&BYTE_STRING, clear_list<Bytes>, new_element<Bytes>, nothing,
                              check_witness_items};
constexpr ValueType STACK{Shape::List, nullptr, nullptr, &STACK_LIST};
constexpr VariantType WITNESS_VARIANTS[] = {{"ScriptInputs", &STACK, emplace_script_inputs}};
// The expected text differs from the other tagged types because the content is an array, not a
// record with named fields.
constexpr TaggedType WITNESS_TAGGED{WITNESS_VARIANTS, "newtype variant", "`ScriptInputs`"};
constexpr ValueType WITNESS{Shape::Tagged, nullptr, &WITNESS_TAGGED};
// The item size check belongs to STACK_LIST inside each witness, so this outer list needs none of
// its own.
constexpr ListType WITNESS_LIST = list_of<Witness>(&WITNESS);
constexpr ValueType WITNESSES{Shape::List, nullptr, nullptr, &WITNESS_LIST};

// `commitment` is the one field that may be absent, and its type writes to an optional. Its
// presence is what makes coin_id treat the input as confidential. The "4 elements" in the record's
// text must follow the number of fields here.
constexpr FieldType INPUT_FIELDS[] = {
    {"predicate", true, &PREDICATE, field_of<&InputReveal::predicate>},
    {"value", true, &U64, field_of<&InputReveal::value>},
    {"salt", true, &BYTES32, field_of<&InputReveal::salt>},
    {"commitment", false, &OPTIONAL_BYTES32, field_of<&InputReveal::commitment>}};
constexpr RecordType INPUT_RECORD{"struct InputReveal", "struct InputReveal with 4 elements",
                                  INPUT_FIELDS, reset_to_default<InputReveal>, nullptr};
constexpr ValueType INPUT{Shape::Record, &INPUT_RECORD};
constexpr ListType INPUT_LIST = list_of<InputReveal>(&INPUT);
constexpr ValueType INPUTS{Shape::List, nullptr, nullptr, &INPUT_LIST};

constexpr FieldType STANDARD_FIELDS[] = {{"address", true, &BYTES32, field_of<&Standard::address>},
                                         {"value", true, &U64, field_of<&Standard::value>},
                                         {"salt", true, &BYTES32, field_of<&Standard::salt>}};
constexpr RecordType STANDARD_RECORD{STRUCT_VARIANT, "", STANDARD_FIELDS,
                                     reset_to_default<Standard>, nullptr};
constexpr FieldType CONFIDENTIAL_FIELDS[] = {
    {"address", true, &BYTES32, field_of<&Confidential::address>},
    {"commitment", true, &BYTES32, field_of<&Confidential::commitment>},
    {"salt", true, &BYTES32, field_of<&Confidential::salt>}};
constexpr RecordType CONFIDENTIAL_RECORD{STRUCT_VARIANT, "", CONFIDENTIAL_FIELDS,
                                         reset_to_default<Confidential>, nullptr};
// The payload limit hangs on the record, not on the field, so it is judged once value_burned has
// been read too.
constexpr FieldType DATA_BURN_FIELDS[] = {
    {"payload", true, &BYTE_STRING, field_of<&DataBurn::payload>},
    {"value_burned", true, &U64, field_of<&DataBurn::value_burned>}};
constexpr RecordType DATA_BURN_RECORD{STRUCT_VARIANT, "", DATA_BURN_FIELDS,
                                      reset_to_default<DataBurn>, check_data_burn};
constexpr ValueType STANDARD{Shape::Record, &STANDARD_RECORD};
constexpr ValueType CONFIDENTIAL{Shape::Record, &CONFIDENTIAL_RECORD};
constexpr ValueType DATA_BURN{Shape::Record, &DATA_BURN_RECORD};
constexpr VariantType OUTPUT_VARIANTS[] = {
    {"Standard", &STANDARD, emplace_record<Output, Standard>},
    {"Confidential", &CONFIDENTIAL, emplace_record<Output, Confidential>},
    {"DataBurn", &DATA_BURN, emplace_record<Output, DataBurn>}};
// The tag list is written by hand: a variant added to OUTPUT_VARIANTS must be added to this
// message as well.
constexpr TaggedType OUTPUT_TAGGED{OUTPUT_VARIANTS, STRUCT_VARIANT,
                                   "one of `Standard`, `Confidential`, `DataBurn`"};
constexpr ValueType OUTPUT{Shape::Tagged, nullptr, &OUTPUT_TAGGED};
constexpr ListType OUTPUT_LIST = list_of<Output>(&OUTPUT);
constexpr ValueType OUTPUTS{Shape::List, nullptr, nullptr, &OUTPUT_LIST};

constexpr FieldType COMMIT_FIELDS[] = {
    {"commitment", true, &BYTES32, field_of<&Commit::commitment>},
    {"spam_nonce", true, &U64, field_of<&Commit::spam_nonce>}};
constexpr RecordType COMMIT_RECORD{STRUCT_VARIANT, "", COMMIT_FIELDS, reset_to_default<Commit>,
                                   nullptr};
constexpr FieldType REVEAL_FIELDS[] = {
    {"inputs", true, &INPUTS, field_of<&Reveal::inputs>},
    {"witnesses", true, &WITNESSES, field_of<&Reveal::witnesses>},
    {"outputs", true, &OUTPUTS, field_of<&Reveal::outputs>},
    {"salt", true, &BYTES32, field_of<&Reveal::salt>}};
constexpr RecordType REVEAL_RECORD{STRUCT_VARIANT, "", REVEAL_FIELDS, reset_to_default<Reveal>,
                                   nullptr};
// Takes a single witness where a Reveal takes a list of them, hence WITNESS and the singular key.
constexpr FieldType CONSOLIDATE_FIELDS[] = {
    {"inputs", true, &INPUTS, field_of<&Consolidate::inputs>},
    {"witness", true, &WITNESS, field_of<&Consolidate::witness>},
    {"outputs", true, &OUTPUTS, field_of<&Consolidate::outputs>},
    {"salt", true, &BYTES32, field_of<&Consolidate::salt>}};
constexpr RecordType CONSOLIDATE_RECORD{STRUCT_VARIANT, "", CONSOLIDATE_FIELDS,
                                        reset_to_default<Consolidate>, nullptr};
constexpr ValueType COMMIT{Shape::Record, &COMMIT_RECORD};
constexpr ValueType REVEAL{Shape::Record, &REVEAL_RECORD};
constexpr ValueType CONSOLIDATE{Shape::Record, &CONSOLIDATE_RECORD};
constexpr VariantType TRANSACTION_VARIANTS[] = {
    {"Commit", &COMMIT, emplace_record<Transaction, Commit>},
    {"Reveal", &REVEAL, emplace_record<Transaction, Reveal>},
    {"Consolidate", &CONSOLIDATE, emplace_record<Transaction, Consolidate>}};
constexpr TaggedType TRANSACTION_TAGGED{TRANSACTION_VARIANTS, STRUCT_VARIANT,
                                        "one of `Commit`, `Reveal`, `Consolidate`"};
constexpr ValueType TRANSACTION{Shape::Tagged, nullptr, &TRANSACTION_TAGGED};
// Built by hand rather than with list_of, because the target is a TransactionSink and not a
// vector.
constexpr ListType TRANSACTION_LIST{&TRANSACTION, restart_transactions, next_transaction,
                                    keep_transaction, nullptr};
constexpr ValueType TRANSACTIONS{Shape::List, nullptr, nullptr, &TRANSACTION_LIST};

constexpr FieldType EXTENSION_FIELDS[] = {
    {"nonce", true, &U64, field_of<&Extension::nonce>},
    {"final_hash", true, &BYTES32, field_of<&Extension::final_hash>}};
constexpr RecordType EXTENSION_RECORD{"struct Extension", "struct Extension with 2 elements",
                                      EXTENSION_FIELDS, reset_to_default<Extension>, nullptr};
constexpr ValueType EXTENSION{Shape::Record, &EXTENSION_RECORD};

constexpr FieldType COINBASE_FIELDS[] = {
    {"address", true, &BYTES32, field_of<&CoinbaseOutput::address>},
    {"value", true, &U64, field_of<&CoinbaseOutput::value>},
    {"salt", true, &BYTES32, field_of<&CoinbaseOutput::salt>}};
constexpr RecordType COINBASE_RECORD{"struct CoinbaseOutput",
                                     "struct CoinbaseOutput with 3 elements", COINBASE_FIELDS,
                                     reset_to_default<CoinbaseOutput>, nullptr};
constexpr ValueType COINBASE_OUTPUT{Shape::Record, &COINBASE_RECORD};
constexpr ListType COINBASE_LIST = list_of<CoinbaseOutput>(&COINBASE_OUTPUT);
constexpr ValueType COINBASE{Shape::List, nullptr, nullptr, &COINBASE_LIST};

// Every target function here starts from a BatchTarget. The two fields that may be absent,
// coinbase and state_root, then keep the values of a default Batch. The decoder marks the fields
// it has met in 32 bits, so a record table can have at most 32 entries; this one has 8.
constexpr FieldType BATCH_FIELDS[] = {
    {"prev_varnholt", true, &BYTES32, batch_field<&Batch::prev_varnholt>},
    {"transactions", true, &TRANSACTIONS, batch_transactions},
    {"extension", true, &EXTENSION, batch_field<&Batch::extension>},
    {"coinbase", false, &COINBASE, batch_field<&Batch::coinbase>},
    {"timestamp", true, &U64, batch_field<&Batch::timestamp>},
    {"target", true, &BYTES32, batch_field<&Batch::target>},
    {"state_root", false, &BYTES32, batch_field<&Batch::state_root>},
    {"prev_header_hash", true, &BYTES32, batch_field<&Batch::prev_header_hash>}};
constexpr RecordType BATCH_RECORD{"struct Batch", "struct Batch with 8 elements", BATCH_FIELDS,
                                  reset_batch, nullptr};
constexpr ValueType BATCH{Shape::Record, &BATCH_RECORD};

}  // namespace

// The decoder holds on to the address of the type it is given. These are constants that live as
// long as the program, so the references handed out here stay valid throughout.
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

}  // namespace varnholt::decoding
