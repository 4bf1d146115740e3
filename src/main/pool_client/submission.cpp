#include "main/pool_client/submission.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "core/types/batch_writer.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/http_status.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

std::string submission_body(const Batch& solved_batch, std::string_view address,
                            std::string_view worker) {
    // An object's keys come out in ascending byte order, which is the order
    // the pool expects: batch, client, miner_addr, sig, worker.
    nlohmann::json body = nlohmann::json::object();
    body["batch"] = write_batch(solved_batch);
    body["client"] = std::string(CLIENT_TAG);
    body["miner_addr"] = std::string(address);
    body["sig"] = client_signature(address);
    body["worker"] = std::string(worker);
    // A worker name from the command line need not be UTF-8; the pool gets
    // U+FFFD in place of bytes that JSON cannot carry.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void submit_share(const HttpClient& client, std::string_view base_url, std::string_view address,
                  const Batch& solved_batch, std::string_view worker) {
    const std::string body = submission_body(solved_batch, address, worker);
    (void)client.post_json(endpoint_url(base_url, "/pool/share"), body, BodyHandling::Skip);
}

bool submit_block(const HttpClient& client, std::string_view base_url, std::string_view address,
                  const Batch& solved_batch, std::string_view worker, std::uint64_t height,
                  std::uint64_t nonce, LogSink& log) {
    for (int attempt = 1; attempt <= BLOCK_SUBMIT_ATTEMPTS; ++attempt) {
        const std::string body = submission_body(solved_batch, address, worker);
        Result<HttpResponse> response =
            client.post_json(endpoint_url(base_url, "/pool/submit"), body, BodyHandling::Read);
        if (!response) {
            log.problem("submit: transport error (attempt " + std::to_string(attempt) +
                        "): " + response.error().plain());
            std::this_thread::sleep_for(BLOCK_SUBMIT_RETRY_PAUSE);
            continue;
        }
        Result<std::string> text = response_text(*response);
        const bool accepted = is_success(response->status);
        const std::string outcome = std::string(accepted ? "pool accepted" : "pool rejected") +
                                    " (status " + status_text(response->status) +
                                    "): " + (text ? *text : std::string());
        log.progress("submit: " + outcome + " (h=" + std::to_string(height) + " nonce=" +
                     std::to_string(nonce) + " attempt=" + std::to_string(attempt) + ")");
        return accepted;
    }
    return false;
}

}  // namespace varnholt
