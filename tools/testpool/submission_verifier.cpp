/*
 * Checks a submitted body in stages, each returning an error with its own reason, and yields
 * height, nonce and worker only if all pass. The body must first prove canonical, then its batch
 * is matched to a job the pool sent, then the signature and finally the hash are judged. Height
 * and mining input come from the matched job, not from the submission.
 */
#include "testpool/submission_verifier.hpp"

#include <array>

#include "core/types/address.hpp"
#include "core/types/hex.hpp"
#include "core/types/json/batch_writer.hpp"
#include "core/types/json/record_text_reader.hpp"
#include "testpool/json_text.hpp"
#include "testpool/proof_of_work.hpp"
#include "testpool/targets.hpp"

namespace varnholt::testpool {
namespace {

using Json = nlohmann::json;

constexpr std::array<const char*, 5> MEMBERS = {"batch", "client", "miner_addr", "sig", "worker"};

Result<Json> read_canonical_object(std::string_view body) {
    Result<Json> parsed = parse_json(body);
    if (!parsed)
        return parsed.error();
    // Re-dumping gives compact text with sorted members; anything else was
    // not written the way the pool expects clients to write.
    if (compact_json(*parsed) != body)
        return Error("body is not canonical JSON (compact, members sorted, no escapes to spare)");
    if (!parsed->is_object())
        return Error("body is not a JSON object");
    // This loop refuses extra members and the next one missing or mistyped ones; together they let
    // verify_submission index the object and read strings without further checks.
    for (const auto& [key, value] : parsed->items()) {
        bool known = false;
        for (const char* member : MEMBERS)
            known = known || key == member;
        if (!known)
            return Error("unexpected member " + json_string(key));
    }
    for (const char* member : MEMBERS) {
        const auto found = parsed->find(member);
        if (found == parsed->end())
            return Error(std::string("missing member \"") + member + "\"");
        const bool is_batch = std::string_view(member) == "batch";
        if (is_batch && !found->is_object())
            return Error("member \"batch\" must be an object");
        if (!is_batch && !found->is_string())
            return Error(std::string("member \"") + member + "\" must be a string");
    }
    return parsed;
}

Result<Address> read_miner_address(const std::string& text) {
    if (text.size() != 2 * ADDRESS_BYTES)
        return Error("miner_addr must be 64 hex digits, got " + std::to_string(text.size()) +
                     " characters");
    Result<Address> address = parse_address(text);
    if (!address)
        return address.error().wrapped_in("miner_addr is not an address");
    return address;
}

std::shared_ptr<const SentBatch> find_sent(
    Batch batch, const std::vector<std::shared_ptr<const SentBatch>>& recent) {
    // The extension carries the miner's nonce and final hash, so it is reset to its default before
    // comparing. The parameter is a copy, which leaves the caller's batch as submitted.
    batch.extension = Extension{};
    const std::string text = write_batch(batch);
    for (const std::shared_ptr<const SentBatch>& sent : recent) {
        // Comparing the written text covers the whole batch at once; a change to any written field
        // outside the extension makes the match fail.
        if (sent->text == text)
            return sent;
    }
    return nullptr;
}

}  // namespace

Result<VerifiedSubmission> verify_submission(
    std::string_view body, const std::vector<std::shared_ptr<const SentBatch>>& recent,
    const SubmissionRules& rules) {
    Result<Json> object = read_canonical_object(body);
    if (!object)
        return object.error();
    const std::string client = (*object)["client"].get<std::string>();
    if (client != "cpu")
        return Error("client must be \"cpu\", got " + json_string(client));

    Result<Batch> batch = read_batch((*object)["batch"].dump());
    if (!batch)
        return batch.error().wrapped_in("batch does not read");
    const Extension extension = batch->extension;
    const std::shared_ptr<const SentBatch> sent = find_sent(*batch, recent);
    if (!sent)
        return Error("batch matches none of the last " + std::to_string(KEPT_HEIGHTS) +
                     " jobs sent");

    // The address is parsed before the signature check because the signature covers its decoded
    // bytes, not the hex text.
    Result<Address> address = read_miner_address((*object)["miner_addr"].get<std::string>());
    if (!address)
        return address.error();
    const std::string sig = (*object)["sig"].get<std::string>();
    const SigStatus signature = check_signature(rules.public_key, *address, sig);
    if (signature != SigStatus::Valid)
        return Error("sig over miner_addr is " + std::string(sig_status_text(signature)));

    // Without recomputing, expected is the claimed hash itself, so the comparison below passes by
    // construction and the target test alone decides. Otherwise the chain runs here, after the
    // cheaper checks have passed.
    const Hash expected = rules.recompute_chain ? work_chain(sent->mining_input, extension.nonce)
                                                : extension.final_hash;
    if (expected != extension.final_hash) {
        return Error("final_hash " + to_hex(extension.final_hash) + " is not the chain result " +
                     to_hex(expected) + " for nonce " + std::to_string(extension.nonce) +
                     " at height " + std::to_string(sent->height));
    }
    // A hash equal to the target is refused, since meets_target asks for strictly below.
    if (!meets_target(expected, rules.target)) {
        return Error("hash " + to_hex(expected) + " does not meet the " +
                     std::string(rules.target_name) + " target " + to_hex(rules.target));
    }
    return VerifiedSubmission{sent->height, extension.nonce,
                              (*object)["worker"].get<std::string>()};
}

}  // namespace varnholt::testpool
