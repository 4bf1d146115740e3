#pragma once

#include <cstdint>
#include <string_view>

#include "core/types/condensed_batch.hpp"
#include "core/types/hash.hpp"
#include "core/types/result.hpp"
#include "main/http/http_client.hpp"

namespace varnholt {

// The client kind sent with every work, share and block request.
inline constexpr std::string_view CLIENT_TAG = "cpu";

// One piece of work from the pool, owned by the job that mines it.
struct PoolWork {
    std::uint64_t height = 0;
    Hash block_target{};
    Hash share_target{};  // the block target when the pool sent none
    CondensedBatch batch;
};

// What a caller needs of the work: a job mines it and needs the batch; the
// tip watcher compares only the height. Either way the reply is read and
// checked whole as it arrives, and gives the same errors.
enum class WorkUse { Mining, HeightOnly };

// Asks the pool for work once (GET /pool/work) and validates the reply as it
// arrives, without holding the reply's text; with HeightOnly the returned
// batch holds no transactions.
// Errors, outermost first: "GET {url} failed" (transport), "GET /pool/work
// returned {status}: {body}", "parse /pool/work JSON", the target errors, and
// "deserialize batch". Safe to call from several threads with one client.
// `abandon`, when given, ends the request as soon as it is set.
[[nodiscard]] Result<PoolWork> fetch_work(const HttpClient& client, std::string_view base_url,
                                          std::string_view address, std::string_view worker,
                                          WorkUse use = WorkUse::Mining,
                                          const std::atomic<bool>* abandon = nullptr);

}  // namespace varnholt
