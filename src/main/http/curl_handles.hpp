#pragma once

#include <curl/curl.h>

#include <memory>

namespace varnholt::http {

// One request channel: an easy handle driven by its own multi handle, whose
// connection cache keeps the connection open for the next request. libcurl
// does not allow one connection to be used by two threads at once, so a
// channel serves one request at a time and goes back to its pool afterwards.
struct Channel {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    // While a transfer has the easy handle on the multi handle.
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

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// A request's own header lines, freed with the request.
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

}  // namespace varnholt::http
