#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text/text_source.hpp"
#include "core/types/result.hpp"
#include "main/http/answer_count.hpp"
#include "main/http/http_request.hpp"
#include "main/http/request_end.hpp"

namespace varnholt {

namespace http {
class ConnectionPool;
}

// Sets up and tears down the HTTP library for the whole process. Made once,
// on the main thread, before any thread that sends requests starts.
class HttpLibrary {
  public:
    HttpLibrary();
    ~HttpLibrary();
    HttpLibrary(const HttpLibrary&) = delete;
    HttpLibrary& operator=(const HttpLibrary&) = delete;
    [[nodiscard]] bool ready() const { return ready_; }

  private:
    bool ready_ = false;
};

// A reply body beyond this size is not read further: the pool's largest
// batches are a few tens of megabytes.
inline constexpr std::size_t MAX_RESPONSE_BODY_BYTES = 64u << 20;
// Of a refusal's body (any status but 2xx) only this much is kept, for the
// error text; the rest is dropped as it arrives. A proxy's error page is a
// few kilobytes, and no log line shows more than 4 KiB of it.
inline constexpr std::size_t MAX_REFUSAL_BODY_KEPT_BYTES = 64u << 10;

struct HttpResponse {
    long status = 0;
    std::string content_type;
    // For a refusal, its first MAX_REFUSAL_BODY_KEPT_BYTES.
    std::string body;
    // Bytes of a refusal's body that arrived beyond what `body` keeps.
    std::size_t body_bytes_dropped = 0;
    // Set when the status arrived but the body did not arrive whole (time-out,
    // dropped connection); `body` then holds what came.
    std::optional<Error> body_error;
    // The request went out more than once: the connection it reused (or an
    // HTTP/2 stream) failed before any answer, and the HTTP library sent it
    // again. This answer is to the last copy; the server may have taken an
    // earlier one, or, when the connection had closed as the request went
    // out, never seen it.
    bool sent_again = false;
};

// A blocking HTTP client with one time-out that bounds, separately, the wait
// for the status and headers and the reading of the body. Copies share one
// set of idle connections, and every request may come from any thread.
class HttpClient {
  public:
    // With `answers`, every response any copy gets is counted there; with
    // `observer`, it is told how each request of every copy ended.
    [[nodiscard]] static Result<HttpClient> make(std::chrono::milliseconds timeout,
                                                 std::shared_ptr<AnswerCount> answers = nullptr,
                                                 RequestObserver observer = nullptr);

    // A transport error (no status received) is an Error; any status is a
    // response. The requests below are this one, described for the caller.
    [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

    [[nodiscard]] Result<HttpResponse> get(const std::string& url) const;
    // The same, but a 2xx body is handed to `read_body` block by block as it
    // arrives and is never held whole; the response's body is then empty.
    // Whatever the reader leaves unread is still received (and dropped), so
    // that a body cut off or too large is reported as for get().
    // `abandon`, when given, ends the request within 50 ms once it is set
    // (the error "abandoned: the answer is no longer wanted"), this request
    // alone: a tip watcher's poll once its job has ended.
    [[nodiscard]] Result<HttpResponse> get_streamed(
        const std::string& url, const BodyReader& read_body,
        const std::atomic<bool>* abandon = nullptr) const;
    // Sends `body` with Content-Type application/json. With BodyHandling::Skip
    // the exchange ends as soon as the status has arrived.
    [[nodiscard]] Result<HttpResponse> post_json(const std::string& url, std::string_view body,
                                                 BodyHandling body_handling) const;
    // The body as pieces, sent one after another without being joined.
    [[nodiscard]] Result<HttpResponse> post_json(const std::string& url,
                                                 std::span<const std::string_view> body_pieces,
                                                 BodyHandling body_handling) const;

    [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }
    // The responses counted so far, 0 for a client that counts none.
    [[nodiscard]] std::uint64_t answers_seen() const { return answers_ ? answers_->seen() : 0; }

    // Ends every request of this client and its copies within 50 ms, now and
    // from now on, with the error "cancelled: the miner is stopping": for the
    // requests that would only delay the miner's end.
    void cancel() const;

  private:
    HttpClient(std::shared_ptr<http::ConnectionPool> pool, std::chrono::milliseconds timeout,
               std::shared_ptr<AnswerCount> answers,
               std::shared_ptr<const RequestObserver> observer);

    std::shared_ptr<http::ConnectionPool> pool_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<AnswerCount> answers_;
    std::shared_ptr<const RequestObserver> observer_;
};

// The response body as text (decoded by its charset), or the reason it could
// not be read whole.
[[nodiscard]] Result<std::string> response_text(const HttpResponse& response);

}  // namespace varnholt
