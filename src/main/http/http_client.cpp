/*
 * Runs one HTTP request at a time per call, blocking until it ends, and turns the outcome into a
 * response or an error. The get and post_json forms only describe a request; send does the work:
 * it borrows a channel from the pool, configures it, drives the exchange, returns the channel and
 * then reads the result from its own locals. Copies of a client share the pool, and with it the
 * idle channel and the cancel flag, as well as the answer count and observer. Whether the headers
 * finished decides the form of a failure: before that it is an Error, after it a response carrying
 * body_error.
 */
#include "main/http/http_client.hpp"

#include <curl/curl.h>

#include "main/http/body_text.hpp"
#include "main/http/connection_pool.hpp"
#include "main/http/exchange.hpp"
#include "main/http/http_status.hpp"
#include "main/http/request_options.hpp"
#include "main/http/transfer.hpp"
#include "main/http/upload.hpp"

namespace varnholt {

using http::ExchangePhase;

namespace {

constexpr const char* CANCELLED = "cancelled: the miner is stopping";
constexpr const char* ABANDONED = "abandoned: the answer is no longer wanted";

// How a transfer ended, in the terms of its caller.
Error transfer_error(CURLcode code, bool abandoned, const http::Exchange& exchange,
                     const http::CurlErrorText& error_text) {
    // The exchange's phase picks the wording here, so a time-out says whether the headers or the
    // body were being waited for.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Error(http::timeout_message(exchange));
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return Error(abandoned ? ABANDONED : CANCELLED);
    // on_body stops an oversized body by returning 0, which libcurl reports as a plain write
    // error; the phase is what tells the real cause. The shift turns bytes into MiB: 64 << 20
    // shows as 64.
    if (exchange.phase == ExchangePhase::BodyTooLarge)
        return Error("response body larger than " + std::to_string(MAX_RESPONSE_BODY_BYTES >> 20) +
                     " MiB");
    // libcurl may leave the buffer empty, and the general text for the code then stands in.
    return Error(error_text[0] != '\0' ? std::string(error_text.data())
                                       : std::string(curl_easy_strerror(code)));
}

// Drives the exchange to its end; a reader gets a 2xx body as it arrives.
// True when it ended because the request was abandoned.
bool run_exchange(http::Channel& channel, http::Exchange& exchange, const HttpRequest& request,
                  const std::atomic<bool>& cancelled, CURLcode& code) {
    http::Transfer transfer(channel, exchange, cancelled, request.abandon);
    if (request.read_body != nullptr) {
        // The transfer may end in the same step as the headers: a small body
        // is then already in hand, and the reader still gets it.
        (void)transfer.run_until([&] { return exchange.headers_done(); });
        // A refusal never reaches the reader: its body stays in the exchange and ends up in the
        // response, as without a reader.
        if (exchange.headers_done() && is_success(exchange.status)) {
            // The inner scope matters: the body's destructor lets a paused transfer go on. If it
            // still lived at run_to_end, nobody would ask for more and a paused transfer would
            // wait for its deadline.
            http::ArrivingBody body(transfer, exchange, channel.easy);
            (*request.read_body)(body);
        }
    }
    // If the exchange already ended above, this returns the stored result at once.
    code = transfer.run_to_end();
    return transfer.abandoned();
}

}  // namespace

HttpLibrary::HttpLibrary() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpLibrary::~HttpLibrary() {
    // Only a successful global init may be paired with a cleanup.
    if (ready_)
        curl_global_cleanup();
}

HttpClient::HttpClient(std::shared_ptr<http::ConnectionPool> pool,
                       std::chrono::milliseconds timeout, std::shared_ptr<AnswerCount> answers,
                       std::shared_ptr<const RequestObserver> observer)
    : pool_(std::move(pool)),
      timeout_(timeout),
      answers_(std::move(answers)),
      observer_(std::move(observer)) {}

Result<HttpClient> HttpClient::make(std::chrono::milliseconds timeout,
                                    std::shared_ptr<AnswerCount> answers,
                                    RequestObserver observer) {
    auto pool = std::make_shared<http::ConnectionPool>();
    if (!pool->set_up())
        return Error("cannot set up the HTTP connection pool");
    std::shared_ptr<const RequestObserver> shared_observer;
    // An empty function stays a null pointer, so send has one test to make and never calls an
    // empty function, which would throw.
    if (observer)
        shared_observer = std::make_shared<const RequestObserver>(std::move(observer));
    return HttpClient(std::move(pool), timeout, std::move(answers), std::move(shared_observer));
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    return send({.method = HttpMethod::Get, .url = url});
}

Result<HttpResponse> HttpClient::get_streamed(const std::string& url, const BodyReader& read_body,
                                              const std::atomic<bool>* abandon) const {
    // Taking the reader's address is enough, because send returns only after the last use of it.
    return send(
        {.method = HttpMethod::Get, .url = url, .read_body = &read_body, .abandon = abandon});
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view body,
                                           BodyHandling body_handling) const {
    // The span views this local array, which outlives the blocking call.
    const std::string_view pieces[] = {body};
    return post_json(url, pieces, body_handling);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url,
                                           std::span<const std::string_view> body_pieces,
                                           BodyHandling body_handling) const {
    return send({.method = HttpMethod::Post,
                 .url = url,
                 .body_pieces = body_pieces,
                 .body_handling = body_handling});
}

void HttpClient::cancel() const {
    pool_->cancel();
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    // A client cancelled earlier stops before taking a channel; a cancel during the exchange is
    // noticed by the transfer instead.
    if (pool_->cancelled().load())
        return Error(CANCELLED);
    std::unique_ptr<http::Channel> channel = pool_->take();
    if (channel == nullptr)
        return Error("cannot create an HTTP request");

    // One instant serves both the measured duration and the first deadline. With a 30 s time-out
    // and headers in after 5 s, on_header moves the deadline to 35 s.
    const auto started = std::chrono::steady_clock::now();
    http::Exchange exchange{.timeout = timeout_,
                            .body_handling = request.body_handling,
                            .streaming = request.read_body != nullptr,
                            .deadline = started + timeout_};
    http::Upload upload{request.body_pieces};
    http::CurlErrorText error_text{};
    CURLcode code = CURLE_OK;
    bool abandoned = false;
    // The list must live until the transfer is over, since libcurl does not copy it. When this
    // fails, nothing is sent, yet the channel still goes back below.
    Result<http::HeaderList> headers = http::configure(channel->easy, request,
                                                       {.exchange = exchange,
                                                        .upload = upload,
                                                        .error_text = error_text,
                                                        .share = pool_->share(),
                                                        .timeout = timeout_});
    if (headers)
        abandoned = run_exchange(*channel, exchange, request, pool_->cancelled(), code);
    const auto took = std::chrono::steady_clock::now() - started;
    if (request.sent_any != nullptr) {
        // The request line and headers count as they are sent; a body only
        // goes after them. A body rewound for a copy on a new connection
        // left once, whatever became of the copy.
        long request_bytes = 0;
        (void)curl_easy_getinfo(channel->easy, CURLINFO_REQUEST_SIZE, &request_bytes);
        *request.sent_any =
            request_bytes > 0 || upload.piece > 0 || upload.offset > 0 || upload.sent_again;
    }
    // Reset, the channel keeps no pointer into this call's data and comes
    // back with default options; an exchange cut short leaves libcurl to
    // drop its connection.
    curl_easy_reset(channel->easy);
    // From here another thread may use the channel, so everything needed from its handle has been
    // read by now.
    pool_->give_back(std::move(channel));
    if (!headers)
        return headers.error();
    // Cut off by its caller (CURLE_ABORTED_BY_CALLBACK), a request shows
    // nothing of the server.
    const bool observed = observer_ != nullptr && code != CURLE_ABORTED_BY_CALLBACK;

    // The observer gets status 0 even if an interim status such as 100 was noted in the exchange.
    if (!exchange.headers_done()) {
        if (observed)
            (*observer_)({.took = took, .status = 0, .whole = false});
        return code == CURLE_OK ? Error("the response ended before its headers")
                                : transfer_error(code, abandoned, exchange, error_text);
    }
    // Any final status counts as an answer, a 500 or one whose body is cut off included.
    if (answers_)
        answers_->count();
    HttpResponse response;
    response.status = exchange.status;
    response.content_type = std::move(exchange.content_type);
    response.body = std::move(exchange.body);
    response.body_bytes_dropped = exchange.body_bytes_dropped;
    response.sent_again = upload.sent_again;
    // on_header ends an unwanted body by returning 0, so this write error is the expected end. A
    // 200 under ReadUnlessSuccess thus has no body_error and is observed as whole.
    const bool skipped_as_asked =
        exchange.phase == ExchangePhase::BodySkipped && code == CURLE_WRITE_ERROR;
    // A cancel or abandonment after the headers also lands here: the caller gets the status
    // together with the reason.
    if (code != CURLE_OK && !skipped_as_asked)
        response.body_error = transfer_error(code, abandoned, exchange, error_text);
    if (observed)
        (*observer_)(
            {.took = took, .status = response.status, .whole = !response.body_error.has_value()});
    return response;
}

Result<std::string> response_text(const HttpResponse& response) {
    // A partial body is not decoded; the caller gets the reason instead.
    if (response.body_error)
        return *response.body_error;
    return decode_body_text(response.body, response.content_type);
}

}  // namespace varnholt
