#include "main/http/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "main/http/http_client.hpp"
#include "main/http/http_status.hpp"
#include "main/http/http_text.hpp"

namespace varnholt::http {

namespace {

// While a reader takes the body, at most about this much waits for it:
// beyond it the transfer pauses until the reader asks again.
constexpr std::size_t STREAMED_BODY_WAITING_BYTES = 256 * 1024;

// A header line as libcurl hands it over, without its line end.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

long status_of(std::string_view status_line) {
    const std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    return std::strtol(std::string(status_line.substr(space + 1, 3)).c_str(), nullptr, 10);
}

bool body_wanted(const Exchange& exchange) {
    switch (exchange.body_handling) {
        case BodyHandling::Read:
            return true;
        case BodyHandling::Skip:
            return false;
        case BodyHandling::ReadUnlessSuccess:
            return !is_success(exchange.status);
    }
    return true;
}

}  // namespace

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // After the headers only trailers come, which change nothing here.
    if (exchange.phase != ExchangePhase::AwaitingHeaders)
        return length;
    const std::string_view line = without_line_end(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // Every status line (after a 1xx) starts the headers afresh; only
        // the last block is the response's.
        exchange.status = status_of(line);
        exchange.content_type.clear();
    } else if (starts_with_ignoring_case(line, "content-type:")) {
        exchange.content_type = std::string(trim_optional_white_space(line.substr(13)));
    } else if (line.empty() && exchange.status >= 200) {
        // Only an empty line ends the headers: a line of spaces is a
        // malformed header, and counting it as the end would let a server
        // restart the time-out again and again.
        exchange.deadline = std::chrono::steady_clock::now() + exchange.timeout;
        if (!body_wanted(exchange)) {
            exchange.phase = ExchangePhase::BodySkipped;
            return 0;  // ends the exchange here
        }
        exchange.phase = ExchangePhase::ReadingBody;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const bool discarding = exchange.phase == ExchangePhase::DiscardingBody;
    // Only a successful body goes to a reader; any other is kept whole.
    if (exchange.streaming && is_success(exchange.status) && !discarding &&
        exchange.body.size() >= STREAMED_BODY_WAITING_BYTES) {
        // libcurl keeps this piece and hands it over again once resumed.
        exchange.phase = ExchangePhase::BodyPaused;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (exchange.body_bytes + length > MAX_RESPONSE_BODY_BYTES) {
        exchange.phase = ExchangePhase::BodyTooLarge;
        return 0;
    }
    exchange.body_bytes += length;
    std::size_t kept = discarding ? 0 : length;
    if (!is_success(exchange.status)) {
        kept = std::min(kept, MAX_REFUSAL_BODY_KEPT_BYTES -
                                  std::min(exchange.body.size(), MAX_REFUSAL_BODY_KEPT_BYTES));
        exchange.body_bytes_dropped += length - kept;
    }
    exchange.body.append(data, kept);
    return length;
}

std::string timeout_message(const Exchange& exchange) {
    const std::string limit = std::to_string(exchange.timeout.count()) + " ms";
    return exchange.headers_done() ? "timed out reading the response body after " + limit
                                   : "timed out waiting for the response after " + limit;
}

}  // namespace varnholt::http
