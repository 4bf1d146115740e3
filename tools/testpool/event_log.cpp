/*
 * Writes log lines to stdout or stderr under one mutex and cleans text meant for them.
 */
#include "testpool/event_log.hpp"

#include <cstdio>

namespace varnholt::testpool {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
    std::string whole(text);
    whole += '\n';
    // The newline is already joined on, so one call writes the whole line.
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void EventLog::line(std::string_view text) {
    const std::lock_guard lock(mutex_);
    write_line(stdout, text);
}

void EventLog::error(std::string_view text) {
    const std::lock_guard lock(mutex_);
    write_line(stderr, text);
}

std::string one_line(std::string_view text) {
    std::string clean(text);
    for (char& c : clean) {
        // Where char is signed, UTF-8 bytes would compare below 0x20 and become '?'.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = '?';
    }
    return clean;
}

}  // namespace varnholt::testpool
