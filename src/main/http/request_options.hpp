#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>

#include "core/types/result.hpp"
#include "main/http/curl_handles.hpp"
#include "main/http/exchange.hpp"
#include "main/http/http_request.hpp"
#include "main/http/upload.hpp"

namespace varnholt::http {

// Where libcurl reports what it was doing when a request failed.
using CurlErrorText = std::array<char, CURL_ERROR_SIZE>;

// Everything one request points libcurl at; it lives as long as the request.
struct RequestContext {
    Exchange& exchange;
    Upload& upload;
    CurlErrorText& error_text;
    CURLSH* share;
    std::chrono::milliseconds timeout;
};

// Sets every option of the request on the easy handle, each result checked:
// the header list the request needs (kept until it ends), or why libcurl
// refused an option.
[[nodiscard]] Result<HeaderList> configure(CURL* easy, const HttpRequest& request,
                                           const RequestContext& context);

}  // namespace varnholt::http
