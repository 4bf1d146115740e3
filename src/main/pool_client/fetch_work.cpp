#include "main/pool_client/fetch_work.hpp"

#include "core/types/batch_reader.hpp"
#include "core/types/work_response.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/http_status.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

Result<PoolWork> fetch_work(const HttpClient& client, std::string_view base_url,
                            std::string_view address, std::string_view worker) {
    const std::string url =
        work_url(base_url, address, worker, CLIENT_TAG, client_signature(address));
    Result<HttpResponse> response = client.get(url);
    if (!response)
        return response.error().wrapped_in("GET " + url + " failed");
    if (!is_success(response->status)) {
        Result<std::string> text = response_text(*response);
        return Error("GET /pool/work returned " + status_text(response->status) + ": " +
                     (text ? *text : std::string()));
    }
    if (response->body_error)
        return response->body_error->wrapped_in("parse /pool/work JSON");

    Result<WorkResponse> reply = read_work_response(response->body);
    if (!reply)
        return reply.error().wrapped_in("parse /pool/work JSON");
    PoolWork work;
    work.height = reply->height;
    Result<Hash> block_target = decode_target(reply->target, "target");
    if (!block_target)
        return block_target.error();
    work.block_target = *block_target;
    work.share_target = work.block_target;
    if (reply->share_target) {
        Result<Hash> share_target = decode_target(*reply->share_target, "share_target");
        if (!share_target)
            return share_target.error();
        work.share_target = *share_target;
    }
    Result<Batch> batch = read_batch(std::move(reply->batch));
    if (!batch)
        return batch.error().wrapped_in("deserialize batch");
    work.batch = std::move(*batch);
    return work;
}

}  // namespace varnholt
