/*
 * Turns the raw body of a submission into a VerifiedSubmission, or into an Error that carries the
 * reason of the first check that failed. Text is parsed and its shape proved first, so that later
 * steps can read members without testing them again. The batch then leads back to the SentBatch it
 * was made from, and from there on the pool's own copy supplies the tree, mining input and height.
 * The body is rebuilt from that copy and compared before any hash work is done. Nothing is stored
 * between calls, so duplicates are not noticed here.
 */
#include "testpool/submission_verifier.hpp"

#include <algorithm>
#include <array>

#include "core/types/address.hpp"
#include "core/types/hex.hpp"
#include "testpool/batch_tree.hpp"
#include "testpool/json_text.hpp"
#include "testpool/proof_of_work.hpp"
#include "testpool/targets.hpp"

namespace varnholt::testpool {
namespace {

using Json = nlohmann::json;

// Drives both member checks below: a key outside the list is refused, and so is a body that lacks
// one of these. When several are missing, the first in this order is the one reported.
constexpr std::array<const char*, 5> MEMBERS = {"batch", "client", "miner_addr", "sig", "worker"};

Result<Json> read_canonical_object(std::string_view body) {
    Result<Json> parsed = parse_json(body);
    if (!parsed)
        return parsed.error();
    // Re-dumping gives compact text with sorted members; anything else was
    // not written the way the pool expects clients to write.
    if (compact_json(*parsed) != body)
        return Error("body is not canonical JSON (compact, members sorted, no escapes to spare)");
    // A bare number or an array can pass the text comparison above, since 7 dumps as 7 again, so
    // the type needs its own test before members are looked up.
    if (!parsed->is_object())
        return Error("body is not a JSON object");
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
        // The batch is the one nested member; the other four must be strings, which is what lets
        // verify_submission call get<std::string>() on them directly.
        const bool is_batch = std::string_view(member) == "batch";
        if (is_batch && !found->is_object())
            return Error("member \"batch\" must be an object");
        if (!is_batch && !found->is_string())
            return Error(std::string("member \"") + member + "\" must be a string");
    }
    return parsed;
}

bool read_hash(const Json& value, Hash& out) {
    if (!value.is_array() || value.size() != out.size())
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Negative numbers and fractions such as 1.0 are not unsigned integers and fail here. The
        // limit keeps the cast below from losing bits: 256 would otherwise turn into 0.
        if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > 255)
            return false;
        out[i] = static_cast<std::uint8_t>(value[i].get<std::uint64_t>());
    }
    return true;
}

// Only the object form with both keys and unsigned integers: any other
// spelling of the same values is not what the pool's own writer gives.
Result<Extension> read_extension(const Json& batch) {
    const Error wrong("batch's extension is not {\"final_hash\":[32 bytes],\"nonce\":N}");
    const auto found = batch.find("extension");
    // Exactly two keys here, with both names found below, leaves no room for a third.
    if (found == batch.end() || !found->is_object() || found->size() != 2)
        return wrong;
    const auto nonce = found->find("nonce");
    const auto final_hash = found->find("final_hash");
    Extension extension;
    // The order matters: each iterator is compared with end() before it is dereferenced.
    if (nonce == found->end() || !nonce->is_number_unsigned() || final_hash == found->end() ||
        !read_hash(*final_hash, extension.final_hash))
        return wrong;
    extension.nonce = nonce->get<std::uint64_t>();
    return extension;
}

// The batch with its extension emptied again must be, as text, one that went
// out: a key left out, added or written another way is a different batch.
std::shared_ptr<const SentBatch> find_sent(
    Json batch, const std::vector<std::shared_ptr<const SentBatch>>& recent) {
    // The parameter is a copy, so the caller's batch keeps its claimed extension while this one is
    // reset for the comparison.
    batch["extension"] = extension_tree(Extension{});
    const std::string text = compact_json(batch);
    for (const std::shared_ptr<const SentBatch>& sent : recent) {
        if (sent->text == text)
            return sent;
    }
    return nullptr;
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

// Changes A to Z only, whatever the locale; every other character passes through.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// The body the pool itself would write for this solution, from its own tree
// of the batch: the submission must be these bytes exactly.
std::string canonical_body(const SentBatch& sent, const Extension& extension,
                           const Address& address, const std::string& sig,
                           const std::string& worker) {
    // Copied because the sent batch is const and shared with others who hold it.
    Json batch = sent.tree;
    batch["extension"] = extension_tree(extension);
    return compact_json(Json{{"batch", std::move(batch)},
                             {"client", "cpu"},
                             {"miner_addr", address_to_text(address)},
                             {"sig", lowercase(sig)},
                             {"worker", worker}});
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

    const Json& batch = (*object)["batch"];
    Result<Extension> extension = read_extension(batch);
    if (!extension)
        return extension.error();
    // Holding the shared pointer keeps the batch alive for the rest of the checks.
    const std::shared_ptr<const SentBatch> sent = find_sent(batch, recent);
    if (!sent)
        return Error("batch matches none of the last " + std::to_string(KEPT_HEIGHTS) +
                     " jobs sent");

    Result<Address> address = read_miner_address((*object)["miner_addr"].get<std::string>());
    if (!address)
        return address.error();
    const std::string sig = (*object)["sig"].get<std::string>();
    const SigStatus signature = check_signature(rules.public_key, *address, sig);
    if (signature != SigStatus::Valid)
        return Error("sig over miner_addr is " + std::string(sig_status_text(signature)));
    const std::string worker = (*object)["worker"].get<std::string>();
    // A sig written "AB.." is rebuilt as "ab..", so the texts differ and the body is refused even
    // though the signature was found valid.
    if (canonical_body(*sent, *extension, *address, sig, worker) != body)
        return Error("body is not the canonical form of its values (hex digits in capitals?)");

    // Without recomputing, the claim is compared with itself, so the mismatch branch cannot be
    // taken and the target test alone decides.
    const Hash expected = rules.recompute_chain ? work_chain(sent->mining_input, extension->nonce)
                                                : extension->final_hash;
    if (expected != extension->final_hash) {
        return Error("final_hash " + to_hex(extension->final_hash) + " is not the chain result " +
                     to_hex(expected) + " for nonce " + std::to_string(extension->nonce) +
                     " at height " + std::to_string(sent->height));
    }
    // A hash equal to the target fails too, as meets_target wants it strictly below.
    if (!meets_target(expected, rules.target)) {
        return Error("hash " + to_hex(expected) + " does not meet the " +
                     std::string(rules.target_name) + " target " + to_hex(rules.target));
    }
    return VerifiedSubmission{sent->height, extension->nonce, address_to_text(*address), worker};
}

}  // namespace varnholt::testpool
