#pragma once

#include <atomic>
#include <memory>

#include "core/threads/wake_event.hpp"

namespace varnholt {

// Standard input's terminal, in the mode the keys need (no line editing, no
// echo, so that a key reaches the miner at once and is not shown; Ctrl-C and
// its kin still signal) whenever this process has its foreground, and given
// back as it goes. A job sent to the background (Ctrl-Z, bg) leaves the
// terminal to the shell, which sets its own mode; brought back (fg), it
// takes the terminal again.
class KeyTerminal {
  public:
    // Nothing when `fd` is no terminal. The mode is not taken yet: the
    // thread that reads the keys takes it (ready_to_read()).
    [[nodiscard]] static std::unique_ptr<KeyTerminal> open(int fd);

    // The process was continued (fg or bg after a suspension, or a bare
    // SIGCONT): the terminal may be in its foreground again, in the shell's
    // mode. Wakes the reader through continued_fd(). Safe from any thread.
    void continued();
    [[nodiscard]] int continued_fd() const { return continued_.fd(); }
    void drain_continued() const { continued_.drain(); }
    // Whether to read the keys now (this process has the foreground), the
    // terminal taken at the first look, after a continue and when the
    // foreground came back since the last look. Only then, so that between
    // a suspension's giving back and the stop itself nothing takes it again.
    // From the one thread that reads the keys.
    [[nodiscard]] bool ready_to_read();

    // Whether this process has the terminal's foreground now: only then may
    // it read the keys (a background read would be refused, or stop it).
    [[nodiscard]] bool in_foreground() const;

    ~KeyTerminal();
    KeyTerminal(const KeyTerminal&) = delete;
    KeyTerminal& operator=(const KeyTerminal&) = delete;

  private:
    explicit KeyTerminal(int fd) : fd_(fd) {}
    // Sets the keys' mode, keeping the mode the terminal had to give back
    // unless it is kept already. Called in the foreground only.
    void take() const;
    // The terminal is no longer in the keys' mode (another process group
    // took it and set its own): nothing is given back for it.
    void forget() const;

    const int fd_;
    const WakeEvent continued_;
    std::atomic<bool> take_again_{false};
    bool was_in_foreground_ = false;
};

// Gives the terminal its mode back at once, for the paths that leave it
// without unwinding (a second stop signal, the quit signal, the fatal path)
// and before the process suspends itself. Nothing when the keys' mode is
// not taken. Safe in a signal handler.
void restore_key_terminal();

}  // namespace varnholt
