#include "main/pool_client/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "main/pool_client/body_text.hpp"
#include "main/pool_client/http_status.hpp"
#include "main/pool_client/http_text.hpp"

namespace varnholt {

using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* CANCELLED = "cancelled: the miner is stopping";
constexpr const char* ABANDONED = "abandoned: the answer is no longer wanted";
}  // namespace

HttpLibrary::HttpLibrary() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpLibrary::~HttpLibrary() {
    if (ready_)
        curl_global_cleanup();
}

namespace {

// One request channel: an easy handle driven by its own multi handle, whose
// connection cache keeps the connection open for the next request. libcurl
// does not allow one connection to be used by two threads at once, so a
// channel serves one request at a time and goes back to its client's idle
// list afterwards.
struct Channel {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    bool attached = false;

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (attached)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }
};

}  // namespace

class HttpClient::ConnectionPool {
  public:
    static constexpr std::size_t MAX_IDLE_CHANNELS = 1;

    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool() {
        idle_.clear();
        if (share_ != nullptr)
            curl_share_cleanup(share_);
    }

    // DNS answers and TLS sessions may be shared between channels (unlike
    // connections); libcurl asks us to serialise its access to them.
    [[nodiscard]] bool set_up() {
        share_ = curl_share_init();
        return share_ != nullptr &&
               curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }

    [[nodiscard]] std::unique_ptr<Channel> take() {
        {
            std::lock_guard guard(idle_mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<Channel> channel = std::move(idle_.back());
                idle_.pop_back();
                return channel;
            }
        }
        auto channel = std::make_unique<Channel>();
        if (channel->multi == nullptr || channel->easy == nullptr)
            return nullptr;
        return channel;
    }

    // Keeps the channel for the next request, unless another already waits:
    // a burst of requests (eight shares at once) leaves no more descriptors
    // behind than one request does, whatever the pool and the proxies in
    // between did to the connections.
    void give_back(std::unique_ptr<Channel> channel) {
        std::lock_guard guard(idle_mutex_);
        if (idle_.size() < MAX_IDLE_CHANNELS)
            idle_.push_back(std::move(channel));
    }

    [[nodiscard]] CURLSH* share() const { return share_; }

    void cancel() { cancelled_.store(true); }
    [[nodiscard]] const std::atomic<bool>& cancelled() const { return cancelled_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
        static_cast<ConnectionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* pool) {
        static_cast<ConnectionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].unlock();
    }

    CURLSH* share_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Channel>> idle_;
};

namespace {

// What one exchange collects while libcurl drives it.
struct Exchange {
    std::chrono::milliseconds timeout{};
    BodyHandling body_handling = BodyHandling::Read;
    // First the limit for the status and headers, set once when the request
    // starts, then, once they are in, a fresh one for the body, also set once.
    Clock::time_point deadline;
    long status = 0;
    bool headers_done = false;
    bool body_deadline_set = false;
    bool body_skipped = false;
    bool body_too_large = false;
    // While a reader takes the body as it arrives, `body` holds only what
    // came since it last asked; once it is done, the rest is only counted.
    bool discard_body = false;
    // While a reader takes the body, at most about this much waits for it:
    // beyond it the transfer pauses until the reader asks again.
    bool streaming = false;
    bool paused = false;
    std::size_t body_bytes = 0;
    std::size_t body_bytes_dropped = 0;
    std::string content_type;
    std::string body;
};

// A request body handed to libcurl piece by piece, never joined.
struct Upload {
    std::span<const std::string_view> pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
};

// A header line as libcurl hands it over, without its line end.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line = without_line_end(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // Every status line (after a 1xx, or a proxy's tunnel answer) starts
        // the headers afresh; only the last block is the response's.
        const std::size_t space = line.find(' ');
        exchange.status =
            space == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        exchange.content_type.clear();
        exchange.headers_done = false;
    } else if (starts_with_ignoring_case(line, "content-type:")) {
        exchange.content_type = std::string(trim_optional_white_space(line.substr(13)));
    } else if (line.empty() && exchange.status >= 200) {
        // Only an empty line ends the headers: a line of spaces is a
        // malformed header, and counting it as the end would let a server
        // restart the time-out again and again.
        exchange.headers_done = true;
        if (!exchange.body_deadline_set) {
            exchange.body_deadline_set = true;
            exchange.deadline = Clock::now() + exchange.timeout;
        }
        if (exchange.body_handling == BodyHandling::Skip ||
            (exchange.body_handling == BodyHandling::ReadUnlessSuccess &&
             is_success(exchange.status))) {
            exchange.body_skipped = true;
            return 0;  // ends the exchange here
        }
    }
    return length;
}

constexpr std::size_t STREAMED_BODY_WAITING_BYTES = 256 * 1024;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Only a successful body goes to a reader; any other is kept whole.
    if (exchange.streaming && is_success(exchange.status) && !exchange.discard_body &&
        exchange.body.size() >= STREAMED_BODY_WAITING_BYTES) {
        // libcurl keeps this piece and hands it over again once resumed.
        exchange.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (exchange.body_bytes + length > MAX_RESPONSE_BODY_BYTES) {
        exchange.body_too_large = true;
        return 0;
    }
    exchange.body_bytes += length;
    std::size_t kept = exchange.discard_body ? 0 : length;
    if (!is_success(exchange.status)) {
        kept = std::min(kept, MAX_REFUSAL_BODY_KEPT_BYTES -
                                  std::min(exchange.body.size(), MAX_REFUSAL_BODY_KEPT_BYTES));
        exchange.body_bytes_dropped += length - kept;
    }
    exchange.body.append(data, kept);
    return length;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& upload = *static_cast<Upload*>(user);
    std::size_t room = size * count;
    std::size_t written = 0;
    while (room > 0 && upload.piece < upload.pieces.size()) {
        const std::string_view rest = upload.pieces[upload.piece].substr(upload.offset);
        const std::size_t taken = std::min(room, rest.size());
        std::memcpy(buffer + written, rest.data(), taken);
        written += taken;
        room -= taken;
        upload.offset += taken;
        if (upload.offset == upload.pieces[upload.piece].size()) {
            ++upload.piece;
            upload.offset = 0;
        }
    }
    return written;
}

// libcurl rewinds a body it must send again (a connection that dropped
// before the request was taken).
int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto& upload = *static_cast<Upload*>(user);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<std::size_t>(offset);
    upload.piece = 0;
    upload.offset = 0;
    while (upload.piece < upload.pieces.size() && left >= upload.pieces[upload.piece].size()) {
        left -= upload.pieces[upload.piece].size();
        ++upload.piece;
    }
    if (upload.piece == upload.pieces.size() && left > 0)
        return CURL_SEEKFUNC_FAIL;
    upload.offset = left;
    return CURL_SEEKFUNC_OK;
}

std::string timeout_message(const Exchange& exchange) {
    const std::string limit = std::to_string(exchange.timeout.count()) + " ms";
    return exchange.headers_done ? "timed out reading the response body after " + limit
                                 : "timed out waiting for the response after " + limit;
}

// Runs the exchange on the channel's multi handle, waking at least every
// 50 ms so that each deadline, and a cancellation, is kept to within that.
class Transfer {
  public:
    Transfer(Channel& channel, Exchange& exchange, const std::atomic<bool>& cancelled,
             const std::atomic<bool>* abandon)
        : channel_(channel), exchange_(exchange), cancelled_(cancelled), abandon_(abandon) {
        if (curl_multi_add_handle(channel.multi, channel.easy) != CURLM_OK) {
            result_ = CURLE_FAILED_INIT;
            return;
        }
        channel_.attached = true;
        running_ = true;
    }
    ~Transfer() { detach(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Drives the exchange until `wanted` holds or the exchange is over; true
    // while it goes on.
    template <class Condition>
    bool run_until(Condition wanted) {
        constexpr auto LONGEST_WAIT = std::chrono::milliseconds(50);
        while (running_) {
            int running = 0;
            if (curl_multi_perform(channel_.multi, &running) != CURLM_OK)
                return end(CURLE_FAILED_INIT);
            if (running == 0)
                return end(finished_result());
            if (wanted())
                return true;
            if (cancelled_.load())
                return end(CURLE_ABORTED_BY_CALLBACK);
            if (abandon_ != nullptr && abandon_->load()) {
                abandoned_ = true;
                return end(CURLE_ABORTED_BY_CALLBACK);
            }
            const auto now = Clock::now();
            if (now >= exchange_.deadline)
                return end(CURLE_OPERATION_TIMEDOUT);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(exchange_.deadline - now);
            const int wait_ms = static_cast<int>(
                std::clamp(left, std::chrono::milliseconds(1), LONGEST_WAIT).count());
            if (curl_multi_poll(channel_.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK)
                return end(CURLE_FAILED_INIT);
        }
        return false;
    }
    CURLcode run_to_end() {
        (void)run_until([] { return false; });
        return result_;
    }
    // Ended because `abandon` was set.
    [[nodiscard]] bool abandoned() const { return abandoned_; }

  private:
    CURLcode finished_result() {
        CURLcode result = CURLE_OK;
        int left_in_queue = 0;
        while (CURLMsg* message = curl_multi_info_read(channel_.multi, &left_in_queue)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == channel_.easy)
                result = message->data.result;
        }
        return result;
    }
    bool end(CURLcode result) {
        result_ = result;
        running_ = false;
        detach();
        return false;
    }
    void detach() {
        if (channel_.attached) {
            curl_multi_remove_handle(channel_.multi, channel_.easy);
            channel_.attached = false;
        }
    }

    Channel& channel_;
    Exchange& exchange_;
    const std::atomic<bool>& cancelled_;
    const std::atomic<bool>* abandon_;
    bool running_ = false;
    bool abandoned_ = false;
    CURLcode result_ = CURLE_OK;
};

// The body of a successful response for a reader that takes it as it
// arrives: each block is what came since the reader last asked.
class ArrivingBody final : public TextSource {
  public:
    ArrivingBody(Transfer& transfer, Exchange& exchange, CURL* easy)
        : transfer_(transfer), exchange_(exchange), easy_(easy) {}
    ArrivingBody(const ArrivingBody&) = delete;
    ArrivingBody& operator=(const ArrivingBody&) = delete;
    // The rest of the body is only counted: a paused transfer goes on.
    ~ArrivingBody() {
        exchange_.discard_body = true;
        exchange_.body.clear();
        resume();
    }
    std::optional<std::string_view> next_block() override {
        if (exchange_.body.empty()) {
            resume();
            (void)transfer_.run_until([this] { return !exchange_.body.empty(); });
        }
        if (exchange_.body.empty())
            return std::nullopt;
        // The two buffers take turns, so a block stays valid until the next call.
        handed_.clear();
        handed_.swap(exchange_.body);
        return std::string_view(handed_);
    }

  private:
    void resume() {
        if (exchange_.paused) {
            exchange_.paused = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
    }

    Transfer& transfer_;
    Exchange& exchange_;
    CURL* easy_;
    std::string handed_;
};

}  // namespace

HttpClient::HttpClient(std::shared_ptr<ConnectionPool> pool, std::chrono::milliseconds timeout)
    : pool_(std::move(pool)), timeout_(timeout) {}

Result<HttpClient> HttpClient::make(std::chrono::milliseconds timeout) {
    auto pool = std::make_shared<ConnectionPool>();
    if (!pool->set_up())
        return Error("cannot set up the HTTP connection pool");
    return HttpClient(std::move(pool), timeout);
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    return perform(url, {}, false, BodyHandling::Read, nullptr);
}

Result<HttpResponse> HttpClient::get_streamed(const std::string& url, const BodyReader& read_body,
                                              const std::atomic<bool>* abandon) const {
    return perform(url, {}, false, BodyHandling::Read, &read_body, abandon);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view body,
                                           BodyHandling body_handling) const {
    const std::string_view pieces[] = {body};
    return perform(url, pieces, true, body_handling, nullptr);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url,
                                           std::span<const std::string_view> body_pieces,
                                           BodyHandling body_handling) const {
    return perform(url, body_pieces, true, body_handling, nullptr);
}

void HttpClient::cancel() const {
    pool_->cancel();
}

Result<HttpResponse> HttpClient::perform(const std::string& url,
                                         std::span<const std::string_view> body_pieces, bool post,
                                         BodyHandling body_handling, const BodyReader* read_body,
                                         const std::atomic<bool>* abandon) const {
    if (pool_->cancelled().load())
        return Error(CANCELLED);
    std::unique_ptr<Channel> channel = pool_->take();
    if (channel == nullptr)
        return Error("cannot create an HTTP request");
    Exchange exchange;
    exchange.timeout = timeout_;
    exchange.body_handling = body_handling;
    exchange.deadline = Clock::now() + timeout_;
    // From the first piece of the body on, which may come with the headers.
    exchange.streaming = read_body != nullptr;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    curl_slist* headers = nullptr;
    Upload upload{body_pieces};

    CURL* h = channel->easy;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Several threads send requests; libcurl must not use signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, pool_->share());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    // A proxy's answer to CONNECT is not the response: its empty line would
    // end the headers of a request not yet sent.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    if (post) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // Without this libcurl waits for a "100 Continue" before sending large bodies.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        std::size_t size = 0;
        for (const std::string_view piece : body_pieces)
            size += piece.size();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        // The pieces go out as they are: a body of many megabytes is not
        // joined into one more copy for each request.
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_upload);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_upload_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
    }

    CURLcode code = CURLE_OK;
    bool abandoned = false;
    {
        Transfer transfer(*channel, exchange, pool_->cancelled(), abandon);
        // The transfer may end in the same step as the headers: a small body
        // is then already in hand, and the reader still gets it.
        if (read_body != nullptr) {
            (void)transfer.run_until([&] { return exchange.headers_done; });
        }
        if (read_body != nullptr && exchange.headers_done && is_success(exchange.status)) {
            ArrivingBody body(transfer, exchange, channel->easy);
            (*read_body)(body);
        }
        code = transfer.run_to_end();
        abandoned = transfer.abandoned();
    }
    curl_slist_free_all(headers);
    // Reset, the channel keeps no pointer into this call's data and comes
    // back with default options; an exchange cut short leaves libcurl to
    // drop its connection.
    curl_easy_reset(h);
    pool_->give_back(std::move(channel));

    auto transfer_error = [&]() {
        if (code == CURLE_OPERATION_TIMEDOUT)
            return Error(timeout_message(exchange));
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return Error(abandoned ? ABANDONED : CANCELLED);
        if (exchange.body_too_large) {
            return Error("response body larger than " +
                         std::to_string(MAX_RESPONSE_BODY_BYTES >> 20) + " MiB");
        }
        return Error(error_text[0] != '\0' ? std::string(error_text.data())
                                           : std::string(curl_easy_strerror(code)));
    };
    if (!exchange.headers_done)
        return code == CURLE_OK ? Error("the response ended before its headers") : transfer_error();

    HttpResponse response;
    response.status = exchange.status;
    response.content_type = std::move(exchange.content_type);
    response.body = std::move(exchange.body);
    response.body_bytes_dropped = exchange.body_bytes_dropped;
    if (code != CURLE_OK && !(exchange.body_skipped && code == CURLE_WRITE_ERROR))
        response.body_error = transfer_error();
    return response;
}

Result<std::string> response_text(const HttpResponse& response) {
    if (response.body_error)
        return *response.body_error;
    return decode_body_text(response.body, response.content_type);
}

}  // namespace varnholt
