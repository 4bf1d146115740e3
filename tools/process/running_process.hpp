#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnholt::process {

// A long-running program started by a test or a benchmark: its two output
// streams are collected as they come, and it is stopped (SIGTERM, then
// SIGKILL) by stop() or at the latest by the destructor, also when the test
// fails. It never goes through a proxy named by the environment.
class RunningProcess {
  public:
    // `environment` ("NAME=value") is added to this process's own, in place
    // of a variable of the same name.
    explicit RunningProcess(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Waits until standard output (or error) holds `needle` `count` times;
    // false on time-out or when the program ended first.
    bool wait_for_out(std::string_view needle, std::chrono::milliseconds timeout,
                      std::size_t count = 1);
    bool wait_for_err(std::string_view needle, std::chrono::milliseconds timeout,
                      std::size_t count = 1);
    // Waits for the program to end by itself; its exit status, or nothing.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // Sends `signal` and returns at once.
    void send_signal(int signal);

    // Stops reading the program's output, as a log reader that hangs would:
    // both pipes shrink to one page and fill up. resume_output() reads on;
    // stop() does too.
    void stall_output();
    void resume_output();

    // SIGTERM, a grace period, then SIGKILL; returns the exit status, or -1
    // when a signal ended it.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    bool wait_for(const std::string& stream, std::string_view needle,
                  std::chrono::milliseconds timeout, std::size_t count);
    void collect();
    void reap(bool block);

    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool streams_closed_ = false;
    // The reading ends of the program's two pipes (-1 once closed), and an
    // event that wakes the reader when stall_output() or resume_output()
    // changes what it reads.
    int out_fd_ = -1;
    int err_fd_ = -1;
    int wake_fd_ = -1;
    bool stalled_ = false;
    std::optional<int> exit_status_;
    std::thread reader_;
};

// Occurrences of `needle` in `text`.
std::size_t count_of(std::string_view text, std::string_view needle);

}  // namespace varnholt::process
