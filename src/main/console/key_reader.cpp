#include "main/console/key_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/threads/start_thread.hpp"

namespace varnholt {

Result<std::unique_ptr<KeyReader>> KeyReader::start(int fd, std::function<void(char)> on_key,
                                                    std::stop_token run_stop) {
    const int wake_fd = eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0)
        return Error(std::strerror(errno)).wrapped_in("cannot read the keys");
    std::unique_ptr<KeyReader> reader(new KeyReader(fd, wake_fd, std::move(on_key)));
    Result<std::jthread> thread =
        start_thread("keys", [raw = reader.get(), run_stop](const std::stop_token& own) {
            raw->read_keys(own, run_stop);
        });
    if (!thread)
        return thread.error();
    reader->thread_ = std::move(*thread);
    return reader;
}

KeyReader::KeyReader(int fd, int wake_fd, std::function<void(char)> on_key)
    : fd_(fd), wake_(wake_fd), on_key_(std::move(on_key)) {}

KeyReader::WakeDescriptor::~WakeDescriptor() {
    ::close(fd);
}

void KeyReader::read_keys(const std::stop_token& own, const std::stop_token& run_stop) const {
    const auto wake = [fd = wake_.fd] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    };
    const std::stop_callback wake_at_end(own, wake);
    const std::stop_callback wake_at_stop(run_stop, wake);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.fd, POLLIN, 0}};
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
