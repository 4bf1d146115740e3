#include "main/pool_client/submission.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "core/types/batch_writer.hpp"
#include "main/log/safe_text.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/http_status.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {
namespace {

using Json = nlohmann::json;

// A worker name from the command line need not be UTF-8; the pool gets
// U+FFFD in place of bytes that JSON cannot carry.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

SubmissionTemplate::SubmissionTemplate(const Batch& batch, std::string address_text,
                                       std::string_view worker)
    : address_text_(std::move(address_text)) {
    // Members come out in ascending byte order, the order the pool expects:
    // batch, client, miner_addr, sig, worker. The written batch holds no
    // strings and one extension, so its placeholder is found exactly once.
    Json batch_json = write_batch(batch);
    batch_json["extension"] = nullptr;
    const std::string batch_text = compact(batch_json);
    constexpr std::string_view PLACEHOLDER = "\"extension\":null";
    const std::size_t at = batch_text.find(PLACEHOLDER);
    const std::size_t value_at = at + PLACEHOLDER.size() - 4;
    up_to_extension_ = "{\"batch\":" + batch_text.substr(0, value_at);
    after_extension_up_to_sig_ = batch_text.substr(at + PLACEHOLDER.size()) +
                                 ",\"client\":" + compact(std::string(CLIENT_TAG)) +
                                 ",\"miner_addr\":" + compact(address_text_) + ",\"sig\":\"";
    after_sig_ = "\",\"worker\":" + compact(std::string(worker)) + "}";
}

std::string SubmissionTemplate::body(std::uint64_t nonce, const Hash& final_hash) const {
    return up_to_extension_ + compact(write_extension(Extension{nonce, final_hash})) +
           after_extension_up_to_sig_ + client_signature(address_text_) + after_sig_;
}

BlockOutcome submit_block(const HttpClient& client, std::string_view base_url,
                          const SubmissionTemplate& submission, std::uint64_t nonce,
                          const Hash& final_hash, std::uint64_t height, LogSink& log,
                          const std::function<void()>& on_attempt) {
    for (int attempt = 1; attempt <= BLOCK_SUBMIT_ATTEMPTS; ++attempt) {
        if (on_attempt)
            on_attempt();
        Result<HttpResponse> response =
            client.post_json(endpoint_url(base_url, "/pool/submit"),
                             submission.body(nonce, final_hash), BodyHandling::Read);
        if (!response) {
            log.problem("submit: transport error (attempt " + std::to_string(attempt) +
                        "): " + safe_text(response.error().plain()));
            std::this_thread::sleep_for(BLOCK_SUBMIT_RETRY_PAUSE);
            continue;
        }
        Result<std::string> text = response_text(*response);
        const bool accepted = is_success(response->status);
        const std::string outcome = std::string(accepted ? "pool accepted" : "pool rejected") +
                                    " (status " + status_text(response->status) +
                                    "): " + safe_text(text ? *text : std::string());
        log.progress("submit: " + outcome + " (h=" + std::to_string(height) + " nonce=" +
                     std::to_string(nonce) + " attempt=" + std::to_string(attempt) + ")");
        return accepted ? BlockOutcome::Accepted : BlockOutcome::Rejected;
    }
    return BlockOutcome::Failed;
}

}  // namespace varnholt
