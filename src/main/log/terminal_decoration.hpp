#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// Which stream a line is for.
enum class LogStream { Progress, Problems };

// What a person at a terminal sees with each line: its local time of day,
// and unless colour is off, the colour of its kind (accepted shares green,
// rejected and failed ones red, blocks bold, problems yellow). Only for a
// terminal: a pipe, a file and the journal get the lines as they are given.
// Not thread-safe: the log's writer is its one user.
class TerminalDecoration {
  public:
    explicit TerminalDecoration(bool color) : color_(color) {}

    // `line` (without its line break) as the terminal shows it given at
    // `at`, with its line break; after a line with the date first when it
    // is the first line or the date has changed since the last.
    [[nodiscard]] std::string decorated(LogStream stream, std::string_view line,
                                        std::chrono::system_clock::time_point at);

  private:
    const bool color_;
    // The local date of the last line, "YYYY-MM-DD".
    std::optional<std::string> date_;
};

// Colour is wanted unless `--no-color` was given or NO_COLOR is set and not
// empty (https://no-color.org).
[[nodiscard]] bool color_wanted(bool no_color_option, const char* no_color_environment);

}  // namespace varnholt
