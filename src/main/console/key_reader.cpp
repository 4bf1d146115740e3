#include "main/console/key_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/threads/start_thread.hpp"

namespace varnholt {
namespace {

constexpr int FOREGROUND_LOOK_MS = 250;

}  // namespace

Result<std::unique_ptr<KeyReader>> KeyReader::start(int fd, KeyTerminal* terminal,
                                                    std::function<void(char)> on_key,
                                                    std::stop_token run_stop) {
    std::unique_ptr<KeyReader> reader(new KeyReader(fd, terminal, std::move(on_key)));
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

KeyReader::KeyReader(int fd, KeyTerminal* terminal, std::function<void(char)> on_key)
    : fd_(fd), terminal_(terminal), on_key_(std::move(on_key)) {}

void KeyReader::read_keys(const std::stop_token& own, const std::stop_token& run_stop) const {
    const auto wake = [this] { wake_.wake(); };
    const std::stop_callback wake_at_end(own, wake);
    const std::stop_callback wake_at_stop(run_stop, wake);
    for (;;) {
        const bool reading = terminal_ == nullptr || terminal_->ready_to_read();
        // poll() passes over a negative descriptor: in the background the
        // input is not watched, so that what is typed for the shell neither
        // wakes this thread nor is read.
        pollfd fds[3] = {{reading ? fd_ : -1, POLLIN, 0},
                         {wake_.fd(), POLLIN, 0},
                         {terminal_ != nullptr ? terminal_->continued_fd() : -1, POLLIN, 0}};
        // The foreground comes back with no signal when the shell brings a
        // running job back (fg of a job that was not stopped), and a stop
        // from outside (SIGSTOP) hands it to the shell with no signal here
        // either: with a terminal, it is looked at again every quarter second.
        const int ready = ::poll(fds, 3, terminal_ != nullptr ? FOREGROUND_LOOK_MS : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready == 0)
            continue;
        if (fds[1].revents != 0) {
            // Drained before the stops are looked at: a stop that comes
            // after the look wakes the next poll.
            wake_.drain();
            if (own.stop_requested() || run_stop.stop_requested())
                return;
            continue;
        }
        if (fds[2].revents != 0) {
            terminal_->drain_continued();
            continue;
        }
        char keys[64];
        const ssize_t got = ::read(fd_, keys, sizeof keys);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Sent to the background since the poll: the read is refused (its
        // stop signal is blocked) and the next round waits.
        if (got < 0 && errno == EIO && terminal_ != nullptr && !terminal_->in_foreground())
            continue;
        // The input's end (the terminal gone) or failure: no more keys.
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            on_key_(keys[i]);
    }
}

}  // namespace varnholt
