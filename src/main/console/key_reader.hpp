#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/threads/wake_event.hpp"
#include "core/types/result.hpp"
#include "main/console/key_terminal.hpp"

namespace varnholt {

// The "keys" thread: hands every byte read from `fd` to `on_key`, until
// the run's stop, its own end, or the input's end or failure. It waits in
// poll() on the input and a wake descriptor that either stop writes to.
// With a terminal, it reads only while this process has the terminal's
// foreground, in the keys' mode it takes then, and looks at the foreground
// again every 250 ms and after every continue; in the background it does
// not read.
class KeyReader {
  public:
    [[nodiscard]] static Result<std::unique_ptr<KeyReader>> start(int fd, KeyTerminal* terminal,
                                                                  std::function<void(char)> on_key,
                                                                  std::stop_token run_stop);

    // Ends the thread (its stop wakes it), then closes the wake event.
    ~KeyReader() = default;
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

  private:
    KeyReader(int fd, KeyTerminal* terminal, std::function<void(char)> on_key);
    void read_keys(const std::stop_token& own, const std::stop_token& run_stop) const;

    const int fd_;
    KeyTerminal* const terminal_;
    const WakeEvent wake_;
    const std::function<void(char)> on_key_;
    std::jthread thread_;  // last: ends before the descriptor closes
};

}  // namespace varnholt
