#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace varnholt::http {

// A request body handed to libcurl piece by piece, never joined: a body of
// many megabytes is not copied once more for each request.
struct Upload {
    std::span<const std::string_view> pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
    // Set when libcurl rewound a body it had begun to send, to send the
    // request again: the connection it reused (or an HTTP/2 stream) failed
    // before any answer. The server may have taken the first copy.
    bool sent_again = false;
};

// libcurl's read callback; `user` is the Upload.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user);
// libcurl rewinds a body it must send again (a reused connection that
// dropped before any answer).
int on_upload_seek(void* user, curl_off_t offset, int origin);

}  // namespace varnholt::http
