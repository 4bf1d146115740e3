/*
 * Fills a Batch from a JSON tree by describing each record as a table of fields and passing that
 * table to a shared record reader. Each entry pairs a key with a callback that writes straight
 * into the output struct, and nested records and lists are read by callbacks that use further
 * tables. The first function to report an error ends the read.
 */
#include "core/types/batch_reader.hpp"

#include "core/types/json_readers.hpp"
#include "core/types/transaction_fields.hpp"

namespace varnholt {
namespace json_read {
namespace {

MaybeError read_extension_into(const Json& value, Extension& out) {
    const Field fields[] = {
        {"nonce", true, [&out](const Json& v) { return read_u64(v, out.nonce); }},
        {"final_hash", true, [&out](const Json& v) { return read_bytes32(v, out.final_hash); }}};
    return read_record(value, RecordName{"Extension"}, fields);
}

MaybeError read_coinbase_output_into(const Json& value, CoinbaseOutput& out) {
    const Field fields[] = {
        {"address", true, [&out](const Json& v) { return read_bytes32(v, out.address); }},
        {"value", true, [&out](const Json& v) { return read_u64(v, out.value); }},
        {"salt", true, [&out](const Json& v) { return read_bytes32(v, out.salt); }}};
    return read_record(value, RecordName{"CoinbaseOutput"}, fields);
}

MaybeError read_batch_into(const Json& value, Batch& out) {
    // The flag in each entry says whether the key is required. Without coinbase or state_root the
    // record is still accepted and those members keep what they held on entry, so the caller must
    // pass a Batch with its defaults in place. The callbacks capture `out` by reference and are
    // used only during this call.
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
    // On an error the partly filled batch is dropped and only the error reaches the caller.
    if (auto error = json_read::read_batch_into(value, batch))
        return std::move(*error);
    return batch;
}

}  // namespace varnholt
