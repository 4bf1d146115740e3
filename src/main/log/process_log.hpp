#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/threads/hand_off_queue.hpp"
#include "core/types/result.hpp"
#include "main/log/log_sink.hpp"
#include "main/log/terminal_decoration.hpp"

namespace varnholt {

// How long the stop waits for lines still queued when the output is stalled.
inline constexpr std::chrono::milliseconds LOG_GRACE_AT_STOP{1000};

// Where the process log writes: standard output and standard error, or a
// test's own descriptors. An output that is a terminal gets its lines
// decorated for a person (TerminalDecoration), coloured when `color` is.
struct LogOutputs {
    int progress = STDOUT_FILENO;
    int problems = STDERR_FILENO;
    bool color = true;
};

// Lines and bytes that may wait for the output.
struct LogBounds {
    std::size_t lines = 1024;
    std::size_t bytes = 1u << 20;
};

// Standard output and standard error, written by a thread of the log's own:
// a caller only queues its line, so that no thread of the miner ever waits
// for a reader of its output (a dead SSH session, a hung log shipper, a
// stalled journal). Lines go out whole, with their line break, in the order
// given across both streams, the moment the writer gets to them. When the
// output stalls, the queue fills to its bounds and the newest lines that do
// not fit are dropped and counted; once the queue has drained, one line on
// standard error says how many: "log: N lines dropped while the output was
// blocked". A line that cannot be written at all (a closed pipe) is dropped
// silently: the miner runs unattended and mines whatever happens to its
// output. On a terminal each line shows its time of day and its colour
// (TerminalDecoration); the bounds count the lines as given. One instance is
// shared by every thread of the process.
class ProcessLog final : public LogSink {
  public:
    // Starts the writer thread, which never takes a signal.
    [[nodiscard]] static Result<std::unique_ptr<ProcessLog>> start(LogOutputs outputs = {},
                                                                   LogBounds bounds = {});

    void progress(std::string_view line) override;
    void problem(std::string_view line) override;

    // Writes what is queued, for at most `grace`, and ends the writer; lines
    // still queued then, and lines given later, are dropped. Never waits
    // longer than `grace` and a tenth of a second, whatever the output does.
    void finish(std::chrono::milliseconds grace);

    // finish(LOG_GRACE_AT_STOP) unless finished before.
    ~ProcessLog() override;
    ProcessLog(const ProcessLog&) = delete;
    ProcessLog& operator=(const ProcessLog&) = delete;

  private:
    struct Line {
        LogStream stream = LogStream::Progress;
        std::string text;  // with its line break
        std::chrono::system_clock::time_point at;
    };

    ProcessLog(LogOutputs outputs, LogBounds bounds);
    void queue(LogStream stream, std::string_view line);
    [[nodiscard]] int fd_of(LogStream stream) const;
    // The line as its output shows it.
    [[nodiscard]] std::string shown(const Line& line);
    void write_lines();
    // Writes the lines queued, then, once the queue has drained, the count of
    // those dropped meanwhile; false when the writer is to end.
    bool write_next_batch();
    // False once the stop's grace has run out.
    bool write_whole(int fd, std::string_view text) const;

    const LogOutputs outputs_;
    // Whether each output is a terminal, seen at the start.
    const bool progress_terminal_;
    const bool problems_terminal_;
    // The writer's alone.
    TerminalDecoration decoration_;
    // Bounded by lines and by their bytes; a line that does not fit is
    // refused and counted.
    HandOffQueue<Line> lines_;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> give_up_{false};
    // Set by the writer as it ends.
    std::promise<void> written_;
    std::shared_future<void> done_ = written_.get_future().share();
    std::jthread writer_;
};

}  // namespace varnholt
