#include "main/console/key_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/threads/start_thread.hpp"

namespace varnholt {

Result<std::unique_ptr<KeyReader>> KeyReader::start(int fd, std::function<void(char)> on_key,
                                                    std::stop_token run_stop) {
    std::unique_ptr<KeyReader> reader(new KeyReader(fd, std::move(on_key)));
    if (!reader->wake_.made())
        return Error(std::strerror(reader->wake_.error())).wrapped_in("cannot read the keys");
    Result<std::jthread> thread =
        start_thread("keys", [raw = reader.get(), run_stop](const std::stop_token& own) {
            raw->read_keys(own, run_stop);
        });
    if (!thread)
        return thread.error();
    reader->thread_ = std::move(*thread);
    return reader;
}

KeyReader::KeyReader(int fd, std::function<void(char)> on_key)
    : fd_(fd), on_key_(std::move(on_key)) {}

void KeyReader::read_keys(const std::stop_token& own, const std::stop_token& run_stop) const {
    const auto wake = [this] { wake_.wake(); };
    const std::stop_callback wake_at_end(own, wake);
    const std::stop_callback wake_at_stop(run_stop, wake);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        char keys[64];
        const ssize_t got = ::read(fd_, keys, sizeof keys);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The input's end (the terminal gone) or failure: no more keys.
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            on_key_(keys[i]);
    }
}

}  // namespace varnholt
