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
      progress_terminal_(::isatty(outputs.progress) == 1),
      problems_terminal_(::isatty(outputs.problems) == 1),
      decoration_(outputs.color),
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
    queue(LogStream::Progress, line);
}

void ProcessLog::problem(std::string_view line) {
    queue(LogStream::Problems, line);
}

int ProcessLog::fd_of(LogStream stream) const {
    return stream == LogStream::Progress ? outputs_.progress : outputs_.problems;
}

std::string ProcessLog::shown(const Line& line) {
    const bool terminal =
        line.stream == LogStream::Progress ? progress_terminal_ : problems_terminal_;
    if (!terminal)
        return line.text;
    std::string_view text = line.text;
    text.remove_suffix(1);  // the line break, which the decoration adds back
    return decoration_.decorated(line.stream, text, line.at);
}

void ProcessLog::queue(LogStream stream, std::string_view line) {
    // The time it was given, not the time the writer got to it.
    Line queued{stream, {}, std::chrono::system_clock::now()};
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
    std::string next = batch.empty() ? std::string() : shown(batch[0]);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        chunk += next;
        next = i + 1 < batch.size() ? shown(batch[i + 1]) : std::string();
        const bool last_of_chunk = i + 1 == batch.size() ||
                                   fd_of(batch[i + 1].stream) != fd_of(batch[i].stream) ||
                                   chunk.size() + next.size() > PIPE_BUF;
        if (last_of_chunk) {
            if (!write_whole(fd_of(batch[i].stream), chunk))
                return false;
            chunk.clear();
        }
    }
    const std::uint64_t dropped = lines_.empty() ? dropped_.exchange(0) : 0;
    if (dropped == 0)
        return true;
    const Line count{
        LogStream::Problems,
        "log: " + std::to_string(dropped) + " lines dropped while the output was blocked\n",
        std::chrono::system_clock::now()};
    return write_whole(outputs_.problems, shown(count));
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
