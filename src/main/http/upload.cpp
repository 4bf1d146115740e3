/*
 * Feeds a request body to libcurl from a list of separate pieces, copying as much as fits in the
 * buffer offered. The position (piece and offset) lives in the Upload between calls; the seek
 * callback works it out anew from a byte offset, and the next read goes on from there.
 */
#include "main/http/upload.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace varnholt::http {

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
        // Stepping on as soon as a piece ends also passes over empty pieces, so a return of 0 for
        // a non-empty buffer means the whole body is sent, as libcurl takes it.
        if (upload.offset == upload.pieces[upload.piece].size()) {
            ++upload.piece;
            upload.offset = 0;
        }
    }
    return written;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto& upload = *static_cast<Upload*>(user);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    if (upload.piece > 0 || upload.offset > 0)
        upload.sent_again = true;
    auto left = static_cast<std::size_t>(offset);
    upload.piece = 0;
    upload.offset = 0;
    // With pieces of 5 and 3 bytes, offset 6 lands on piece 1 at byte 1, offset 8 on the end, and
    // offset 9 fails.
    while (upload.piece < upload.pieces.size() && left >= upload.pieces[upload.piece].size()) {
        left -= upload.pieces[upload.piece].size();
        ++upload.piece;
    }
    if (upload.piece == upload.pieces.size() && left > 0)
        return CURL_SEEKFUNC_FAIL;
    upload.offset = left;
    return CURL_SEEKFUNC_OK;
}

}  // namespace varnholt::http
