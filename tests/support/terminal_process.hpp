#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnholt::test {

// A program run on a pseudo-terminal of its own, as from an operator's
// shell: the terminal is its standard input, output and error and its
// controlling terminal, with the program in its foreground. The test types
// into it and reads what it shows. Killed, if still running, as it goes.
class TerminalProcess {
  public:
    explicit TerminalProcess(const std::vector<std::string>& argv);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    void type(std::string_view keys);
    void send_signal(int signal);
    // Waits until what the terminal showed holds `needle` `count` times.
    bool wait_for(std::string_view needle, std::chrono::milliseconds timeout,
                  std::size_t count = 1);
    // The exit status (128 + the signal for one that ended it); nothing on
    // time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    [[nodiscard]] std::string shown() const;
    // The terminal's mode now, as the program left it.
    [[nodiscard]] termios mode() const;

  private:
    void read_output(const std::stop_token& stop);

    int controller_ = -1;
    int terminal_ = -1;  // kept open here, so that its mode outlives the program
    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable shown_more_;
    std::string shown_;
    std::jthread reader_;  // last: ends before the descriptors close
};

}  // namespace varnholt::test
