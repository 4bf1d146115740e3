#include "main/console/key_terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace varnholt {
namespace {

// One terminal per process: the mode it had, kept where a path without
// unwinding can reach it.
termios saved_mode{};
std::atomic<int> changed_fd{-1};

}  // namespace

std::unique_ptr<KeyTerminal> KeyTerminal::enter(int fd) {
    if (::isatty(fd) == 0 || ::tcgetpgrp(fd) != ::getpgrp() || changed_fd.load() >= 0)
        return nullptr;
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0)
        return nullptr;
    saved_mode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &mode) != 0)
        return nullptr;
    changed_fd.store(fd);
    return std::unique_ptr<KeyTerminal>(new KeyTerminal());
}

KeyTerminal::~KeyTerminal() {
    restore_key_terminal();
    changed_fd.store(-1);
}

void restore_key_terminal() {
    if (const int fd = changed_fd.load(); fd >= 0)
        (void)::tcsetattr(fd, TCSANOW, &saved_mode);
}

}  // namespace varnholt
