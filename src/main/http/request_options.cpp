/*
 * Points a libcurl easy handle at one request: its URL, limits and callbacks, and for a POST its
 * headers and body. Options pass through a setter that stops at the first refusal, so configure()
 * needs to look for an error only once, at its end. The handle keeps bare pointers to the
 * context's objects and to the returned header list, so these must live until the transfer is
 * over.
 */
#include "main/http/request_options.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace varnholt::http {

namespace {

// Sets options one after another until libcurl refuses one, then remembers
// which and why.
class OptionSetter {
  public:
    explicit OptionSetter(CURL* easy) : easy_(easy) {}

    // curl_easy_setopt is variadic and reads the value as the type the option calls for, so Value
    // must be exactly that type: hence 1L and the casts to long and curl_off_t below.
    template <class Value>
    void set(CURLoption option, const char* name, Value value) {
        // Later calls do nothing, so the name and code stay those of the first refusal.
        if (failed_option_ != nullptr)
            return;
        code_ = curl_easy_setopt(easy_, option, value);
        if (code_ != CURLE_OK)
            failed_option_ = name;
    }

    [[nodiscard]] std::optional<Error> error() const {
        if (failed_option_ == nullptr)
            return std::nullopt;
        return Error(std::string("cannot set up the HTTP request: ") + failed_option_ + ": " +
                     curl_easy_strerror(code_));
    }

  private:
    CURL* easy_;
    const char* failed_option_ = nullptr;
    CURLcode code_ = CURLE_OK;
};

// A macro because only the preprocessor can turn the option's name into the text shown in the
// error.
#define VARNHOLT_SET_OPTION(setter, option, value) (setter).set(option, #option, value)

}  // namespace

Result<HeaderList> configure(CURL* easy, const HttpRequest& request,
                             const RequestContext& context) {
    OptionSetter options(easy);
    VARNHOLT_SET_OPTION(options, CURLOPT_URL, request.url.c_str());
    VARNHOLT_SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "http,https");
    // Several threads send requests; libcurl must not use signals for its time-outs.
    VARNHOLT_SET_OPTION(options, CURLOPT_NOSIGNAL, 1L);
    VARNHOLT_SET_OPTION(options, CURLOPT_SHARE, context.share);
    VARNHOLT_SET_OPTION(options, CURLOPT_ERRORBUFFER, context.error_text.data());
    // Bounds connecting alone; the exchange as a whole is held to its deadline by
    // Transfer::step().
    VARNHOLT_SET_OPTION(options, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(context.timeout.count()));
    // A proxy's answer to CONNECT is not the response: its empty line would
    // end the headers of a request not yet sent.
    VARNHOLT_SET_OPTION(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    VARNHOLT_SET_OPTION(options, CURLOPT_HEADERFUNCTION, &on_header);
    VARNHOLT_SET_OPTION(options, CURLOPT_HEADERDATA, &context.exchange);
    VARNHOLT_SET_OPTION(options, CURLOPT_WRITEFUNCTION, &on_body);
    VARNHOLT_SET_OPTION(options, CURLOPT_WRITEDATA, &context.exchange);

    HeaderList headers;
    if (request.method == HttpMethod::Post) {
        for (const char* line : {"Content-Type: application/json",
                                 // Without it libcurl waits for a "100 Continue"
                                 // before sending a large body.
                                 "Expect:"}) {
            curl_slist* longer = curl_slist_append(headers.get(), line);
            // A failed append leaves the old list untouched, and `headers` still frees it.
            if (longer == nullptr)
                return Error("cannot set up the HTTP request: out of memory for its headers");
            (void)headers.release();
            // The old nodes are now part of `longer`. Ownership is released first, since reset()
            // would otherwise free the very list it is given.
            headers.reset(longer);
        }
        // The total is announced up front, so libcurl can send a Content-Length: pieces of 3 and 5
        // bytes give 8.
        std::size_t size = 0;
        for (const std::string_view piece : request.body_pieces)
            size += piece.size();
        VARNHOLT_SET_OPTION(options, CURLOPT_HTTPHEADER, headers.get());
        VARNHOLT_SET_OPTION(options, CURLOPT_POST, 1L);
        VARNHOLT_SET_OPTION(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        VARNHOLT_SET_OPTION(options, CURLOPT_READFUNCTION, &on_upload);
        VARNHOLT_SET_OPTION(options, CURLOPT_READDATA, &context.upload);
        VARNHOLT_SET_OPTION(options, CURLOPT_SEEKFUNCTION, &on_upload_seek);
        VARNHOLT_SET_OPTION(options, CURLOPT_SEEKDATA, &context.upload);
    }
    if (std::optional<Error> refused = options.error())
        return *std::move(refused);
    return headers;
}

}  // namespace varnholt::http
