#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/text/text_source.hpp"

namespace varnholt {

enum class HttpMethod { Get, Post };

// Read: the whole body; Skip: none, the exchange ends at the status;
// ReadUnlessSuccess: none after a 2xx status, the whole body after any other.
enum class BodyHandling { Read, Skip, ReadUnlessSuccess };

// Takes a 2xx body block by block as it arrives.
using BodyReader = std::function<void(TextSource&)>;

// One request as its sender describes it; nothing of it outlives the call
// that sends it.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // A POST's body, sent as application/json, the pieces one after another
    // without being joined.
    std::span<const std::string_view> body_pieces{};
    BodyHandling body_handling = BodyHandling::Read;
    // When given, a 2xx body goes to it instead of into the response.
    const BodyReader* read_body = nullptr;
    // When given and set, ends this request alone within 50 ms.
    const std::atomic<bool>* abandon = nullptr;
    // When given, set to whether any byte of the request went out to the
    // server, whatever the outcome: a request that failed before (the
    // connection could not be made) provably never reached it, and may be
    // sent again without the server seeing it twice.
    bool* sent_any = nullptr;
};

}  // namespace varnholt
