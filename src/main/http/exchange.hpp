#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "main/http/http_request.hpp"

namespace varnholt::http {

// Where an exchange stands, as its callbacks move it on.
enum class ExchangePhase {
    // Until the empty line after a final status (a 1xx or a proxy's tunnel
    // answer starts the headers afresh).
    AwaitingHeaders,
    // The body arrives and is kept (or, for a reader, waits for it).
    ReadingBody,
    // The reader's share waiting is full: libcurl holds the transfer until
    // the reader asks again.
    BodyPaused,
    // The reader is done: the rest of the body is only counted.
    DiscardingBody,
    // The body was not wanted: the exchange ended at the headers.
    BodySkipped,
    // The body passed MAX_RESPONSE_BODY_BYTES: the exchange ended there.
    BodyTooLarge,
};

// What one exchange collects while libcurl drives it.
struct Exchange {
    std::chrono::milliseconds timeout{};
    BodyHandling body_handling = BodyHandling::Read;
    // A reader takes the 2xx body as it arrives, from its first piece on
    // (which may come with the headers).
    bool streaming = false;
    ExchangePhase phase = ExchangePhase::AwaitingHeaders;
    // First the limit for the status and headers, set when the request
    // starts, then, once they are in, a fresh one for the body.
    std::chrono::steady_clock::time_point deadline;
    long status = 0;
    std::size_t body_bytes = 0;
    std::size_t body_bytes_dropped = 0;
    std::string content_type{};
    // For a reader, only what came since it last asked.
    std::string body{};

    [[nodiscard]] bool headers_done() const { return phase != ExchangePhase::AwaitingHeaders; }
};

// libcurl's header and body callbacks; `user` is the Exchange.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

// "timed out waiting for the response after N ms", or "... reading the
// response body ..." once the headers are in.
[[nodiscard]] std::string timeout_message(const Exchange& exchange);

}  // namespace varnholt::http
