#include "main/console/key_terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace varnholt {
namespace {

// One terminal per process: the mode it had, kept where a path without
// unwinding can reach it. `taken_fd` is the terminal's descriptor while it
// is in the keys' mode; `saved_mode` is written only while it is not, by
// the one thread that takes the terminal.
termios saved_mode{};
std::atomic<int> taken_fd{-1};
std::atomic<bool> opened{false};

}  // namespace

std::unique_ptr<KeyTerminal> KeyTerminal::open(int fd) {
    if (::isatty(fd) == 0 || opened.exchange(true))
        return nullptr;
    return std::unique_ptr<KeyTerminal>(new KeyTerminal(fd));
}

void KeyTerminal::take() const {
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0)
        return;
    // Set again even when it is taken: a stop from outside (SIGSTOP) that
    // the keys never saw lets the shell set a mode of its own before fg.
    // The mode to give back stays the one kept first.
    if (taken_fd.load() < 0)
        saved_mode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &mode) == 0)
        taken_fd.store(fd_);
}

void KeyTerminal::continued() {
    take_again_.store(true);
    continued_.wake();
}

bool KeyTerminal::ready_to_read() {
    const bool foreground = in_foreground();
    const bool continued = take_again_.exchange(false);
    if (!foreground)
        forget();
    else if (continued || !was_in_foreground_)
        take();
    was_in_foreground_ = foreground;
    return foreground;
}

bool KeyTerminal::in_foreground() const {
    return ::tcgetpgrp(fd_) == ::getpgrp();
}

void KeyTerminal::forget() const {
    taken_fd.store(-1);
}

KeyTerminal::~KeyTerminal() {
    restore_key_terminal();
    opened.store(false);
}

void restore_key_terminal() {
    // Exchanged, so that of two paths that end at once only one gives the
    // mode back. A process in the background gives nothing back: the
    // terminal is another's now, in a mode of its own (and SIGTTOU, which a
    // background change would raise, is blocked: nothing stops here).
    if (const int fd = taken_fd.exchange(-1); fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp())
        (void)::tcsetattr(fd, TCSANOW, &saved_mode);
}

}  // namespace varnholt
