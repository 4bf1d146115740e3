#include "main/pool_client/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "main/pool_client/body_text.hpp"

namespace varnholt {

using Clock = std::chrono::steady_clock;

HttpLibrary::HttpLibrary() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpLibrary::~HttpLibrary() {
    if (ready_)
        curl_global_cleanup();
}

// libcurl's share interface lets every request of a client reuse one
// connection cache from any thread; it asks us to serialise its own access.
struct HttpClient::ConnectionPool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool() {
        if (share != nullptr)
            curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
        static_cast<ConnectionPool*>(pool)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* pool) {
        static_cast<ConnectionPool*>(pool)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

namespace {

// What one exchange collects while libcurl drives it.
struct Exchange {
    std::chrono::milliseconds timeout;
    BodyHandling body_handling = BodyHandling::Read;
    Clock::time_point deadline;
    long status = 0;
    bool headers_done = false;
    bool timed_out = false;
    std::string content_type;
    std::string body;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new status line (after a 1xx or a redirect) starts a new header block.
        const std::size_t space = line.find(' ');
        exchange.status =
            space == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        exchange.content_type.clear();
    } else if (starts_with_ignoring_case(line, "content-type:")) {
        exchange.content_type = std::string(trim_line(line.substr(13)));
    } else if (trim_line(line).empty() && exchange.status >= 200) {
        exchange.headers_done = true;
        // The body gets its own full time-out, counted from the end of the headers.
        exchange.deadline = Clock::now() + exchange.timeout;
        if (exchange.body_handling == BodyHandling::Skip)
            return 0;  // ends the exchange here; perform() knows why
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (Clock::now() > exchange.deadline) {
        exchange.timed_out = true;
        return 1;
    }
    return 0;
}

std::string timeout_message(const Exchange& exchange) {
    const std::string limit = std::to_string(exchange.timeout.count()) + " ms";
    return exchange.headers_done ? "timed out reading the response body after " + limit
                                 : "timed out waiting for the response after " + limit;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    EasyHandle() = default;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (handle != nullptr)
            curl_easy_cleanup(handle);
    }
};

}  // namespace

HttpClient::HttpClient(std::shared_ptr<ConnectionPool> pool, std::chrono::milliseconds timeout)
    : pool_(std::move(pool)), timeout_(timeout) {}

Result<HttpClient> HttpClient::make(std::chrono::milliseconds timeout) {
    auto pool = std::make_shared<ConnectionPool>();
    pool->share = curl_share_init();
    if (pool->share == nullptr)
        return Error("cannot create the HTTP connection pool");
    const bool configured =
        curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock) == CURLSHE_OK &&
        curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock) ==
            CURLSHE_OK &&
        curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK &&
        curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!configured)
        return Error("cannot set up the HTTP connection pool");
    return HttpClient(std::move(pool), timeout);
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    return perform(url, nullptr, BodyHandling::Read);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view body,
                                           BodyHandling body_handling) const {
    return perform(url, &body, body_handling);
}

Result<HttpResponse> HttpClient::perform(const std::string& url, const std::string_view* body,
                                         BodyHandling body_handling) const {
    EasyHandle easy;
    if (easy.handle == nullptr)
        return Error("cannot create an HTTP request");
    Exchange exchange;
    exchange.timeout = timeout_;
    exchange.body_handling = body_handling;
    exchange.deadline = Clock::now() + timeout_;
    std::array<char, CURL_ERROR_SIZE> error_text{};

    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Several threads send requests; libcurl must not use signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    // The two waits are bounded one by one in on_progress; these limits are
    // the outer bounds that also hold when no progress is reported.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(2 * timeout_.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    if (body != nullptr) {
        easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
        // Without this libcurl waits for a "100 Continue" before sending large bodies.
        easy.headers = curl_slist_append(easy.headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }

    const CURLcode code = curl_easy_perform(h);
    auto transfer_error = [&]() {
        if (exchange.timed_out || code == CURLE_OPERATION_TIMEDOUT)
            return Error(timeout_message(exchange));
        return Error(error_text[0] != '\0' ? std::string(error_text.data())
                                           : std::string(curl_easy_strerror(code)));
    };
    if (!exchange.headers_done)
        return code == CURLE_OK ? Error("the response ended before its headers") : transfer_error();

    HttpResponse response;
    response.status = exchange.status;
    response.content_type = std::move(exchange.content_type);
    response.body = std::move(exchange.body);
    const bool skipped_on_purpose =
        body_handling == BodyHandling::Skip && code == CURLE_WRITE_ERROR && !exchange.timed_out;
    if (code != CURLE_OK && !skipped_on_purpose)
        response.body_error = transfer_error();
    return response;
}

Result<std::string> response_text(const HttpResponse& response) {
    if (response.body_error)
        return *response.body_error;
    return decode_body_text(response.body, response.content_type);
}

}  // namespace varnholt
