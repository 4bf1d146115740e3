#pragma once

#include <memory>

namespace varnholt {

// Standard input's terminal, while this lives, without line editing and
// without echo, so that a key reaches the miner at once and is not shown;
// Ctrl-C and its kin still signal. Restored as it goes.
class KeyTerminal {
  public:
    // Nothing (and nothing changed) when `fd` is no terminal, or one whose
    // foreground this process is not in: a miner started in the background
    // would be stopped by the terminal at its first read.
    [[nodiscard]] static std::unique_ptr<KeyTerminal> enter(int fd);

    ~KeyTerminal();
    KeyTerminal(const KeyTerminal&) = delete;
    KeyTerminal& operator=(const KeyTerminal&) = delete;

  private:
    KeyTerminal() = default;
};

// Gives the terminal its mode back at once, for the paths that end the
// process without unwinding (a second stop signal, the fatal path). Safe in
// a signal handler; nothing when no KeyTerminal changed it.
void restore_key_terminal();

}  // namespace varnholt
