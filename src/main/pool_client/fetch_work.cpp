/*
 * Makes one signed work request and turns the streamed reply into a PoolWork. The parser runs
 * inside the HTTP call, feeding transactions to a sink while the body arrives. The outcome is
 * judged only afterwards, in a fixed order: transport, status, body transfer, parsing, targets,
 * batch. The first failure found is the one returned.
 */
#include "main/pool_client/fetch_work.hpp"

#include "core/types/work_response.hpp"
#include "main/http/http_status.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

Result<PoolWork> fetch_work(const HttpClient& client, std::string_view base_url,
                            std::string_view address, std::string_view worker, WorkUse use,
                            const std::atomic<bool>* abandon) {
    const std::string url =
        work_url(base_url, address, worker, CLIENT_TAG, client_signature(address));
    CondensedBatch batch;
    CondenseTransactions condense(batch);
    DropTransactions drop;
    // Both sinks are locals declared ahead of the request, so this reference stays valid while the
    // callback uses it.
    TransactionSink& transactions =
        use == WorkUse::Mining ? static_cast<TransactionSink&>(condense) : drop;
    std::optional<Result<WorkResponse>> reply;
    Result<HttpResponse> response = client.get_streamed(
        url, [&](TextSource& body) { reply = read_work_response(body, transactions); }, abandon);
    if (!response)
        return response.error().wrapped_in("GET " + url + " failed");
    if (!is_success(response->status)) {
        Result<std::string> text = response_text(*response);
        return Error("GET /pool/work returned " + status_text(response->status) + ": " +
                     (text ? *text : std::string()));
    }
    // Checked ahead of the parser's own result: a transfer cut short looks to the parser like text
    // that ends early, and that error would hide the real cause.
    if (response->body_error)
        return response->body_error->wrapped_in("parse /pool/work JSON");

    // If the callback never ran, parsing an empty text gives `reply` a value before it is
    // dereferenced below.
    if (!reply) {
        StringSource nothing("");
        reply = read_work_response(nothing, transactions);
    }
    if (!*reply)
        return reply->error().wrapped_in("parse /pool/work JSON");
    WorkResponse& read = **reply;
    PoolWork work;
    work.height = read.height;
    Result<Hash> block_target = decode_target(read.target, "target");
    if (!block_target)
        return block_target.error();
    work.block_target = *block_target;
    work.share_target = work.block_target;
    if (read.share_target) {
        Result<Hash> share_target = decode_target(*read.share_target, "share_target");
        if (!share_target)
            return share_target.error();
        work.share_target = *share_target;
    }
    if (read.batch_error)
        return read.batch_error->wrapped_in("deserialize batch");
    batch.fields = std::move(read.batch);
    work.batch = std::move(batch);
    return work;
}

}  // namespace varnholt
