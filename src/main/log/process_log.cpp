#include "main/log/process_log.hpp"

#include "core/threads/start_thread.hpp"

#include <limits.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace varnholt {
namespace {

// How long the writer waits for a stalled output at a time before it looks
// whether the stop has given up on it.
constexpr int WRITABLE_WAIT_MS = 100;

}  // namespace

ProcessLog::ProcessLog(LogOutputs outputs, LogBounds bounds)
    : outputs_(outputs),
      lines_({.items = bounds.lines, .weight = bounds.bytes},
             [](const Line& line) { return line.text.size(); }) {}

Result<std::unique_ptr<ProcessLog>> ProcessLog::start(LogOutputs outputs, LogBounds bounds) {
    std::unique_ptr<ProcessLog> log(new ProcessLog(outputs, bounds));
    // Started with every signal blocked, which the thread keeps: the stop
    // signals belong to the signal watcher, whenever this thread starts.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (const int error = pthread_sigmask(SIG_BLOCK, &all, &previous); error != 0)
        return Error(std::strerror(error)).wrapped_in("cannot start the log writer");
    Result<std::jthread> writer = start_thread("log", [raw = log.get()] { raw->write_lines(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!writer)
        return writer.error();
    log->writer_ = std::move(*writer);
    return log;
}

void ProcessLog::progress(std::string_view line) {
    queue(outputs_.progress, line);
}

void ProcessLog::problem(std::string_view line) {
    queue(outputs_.problems, line);
}

void ProcessLog::queue(int fd, std::string_view line) {
    Line queued{fd, {}};
    queued.text.reserve(line.size() + 1);
    queued.text.append(line);
    queued.text.push_back('\n');
    if (lines_.push(std::move(queued)) != 0)
        dropped_.fetch_add(1);
}

void ProcessLog::write_lines() {
    while (write_next_batch()) {
    }
    written_.set_value();
}

bool ProcessLog::write_next_batch() {
    const std::deque<Line> batch = lines_.pop_all();
    if (batch.empty())
        return false;
    // Consecutive lines for one output go out together, up to PIPE_BUF
    // bytes: still whole lines, in fewer writes, which a pipe with little
    // room takes as readily as one line.
    std::string chunk;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        chunk += batch[i].text;
        const bool last_of_chunk = i + 1 == batch.size() || batch[i + 1].fd != batch[i].fd ||
                                   chunk.size() + batch[i + 1].text.size() > PIPE_BUF;
        if (last_of_chunk) {
            if (!write_whole(batch[i].fd, chunk))
                return false;
            chunk.clear();
        }
    }
    const std::uint64_t dropped = lines_.empty() ? dropped_.exchange(0) : 0;
    return dropped == 0 ||
           write_whole(outputs_.problems, "log: " + std::to_string(dropped) +
                                              " lines dropped while the output was blocked\n");
}

bool ProcessLog::write_whole(int fd, std::string_view text) const {
    while (!text.empty()) {
        // Waits for room rather than in write(), so that the stop can give
        // up on an output that nobody reads. With room in a pipe, a write of
        // at most PIPE_BUF bytes goes through at once.
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, WRITABLE_WAIT_MS);
        if (give_up_.load())
            return false;
        if (ready < 0 && errno != EINTR)
            return true;
        if (ready <= 0)
            continue;
        if ((writable.revents & (POLLERR | POLLNVAL)) != 0)
            return true;
        const ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return true;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ProcessLog::finish(std::chrono::milliseconds grace) {
    lines_.close();
    if (!writer_.joinable())
        return;
    if (done_.wait_for(grace) != std::future_status::ready)
        give_up_.store(true);
    // The writer sees the give-up within a tenth of a second; what it
    // queued is written or dropped by then, and it is joined as this goes.
    done_.wait();
}

ProcessLog::~ProcessLog() {
    finish(LOG_GRACE_AT_STOP);
}

}  // namespace varnholt
