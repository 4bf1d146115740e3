/*
 * Dresses a log line for a terminal: the local time of day goes before it, a colour chosen by
 * stream and opening words around it, and a line break after it. The last date shown is remembered
 * between calls, so that a date line appears only when the date differs; each call may change that
 * state.
 */
#include "main/log/terminal_decoration.hpp"

#include <array>
#include <ctime>

namespace varnholt {
namespace {

// ANSI select-graphic-rendition sequences.
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view BOLD_GREEN = "\x1b[1;32m";
constexpr std::string_view BOLD_RED = "\x1b[1;31m";
constexpr std::string_view RESET = "\x1b[0m";

struct KindColor {
    std::string_view prefix;
    std::string_view color;
};

// Progress lines by how they begin; the first that fits wins.
constexpr std::array<KindColor, 7> PROGRESS_COLORS = {{
    {"share: accepted", GREEN},
    {"share: rejected", RED},
    {"share: failed", RED},
    {"BLOCK FOUND", BOLD},
    // A block's verdict is a block's line and a verdict's colour.
    {"submit: pool accepted", BOLD_GREEN},
    {"submit: pool rejected", BOLD_RED},
    {"submit: ", BOLD},
}};

// Empty for a progress line that fits no prefix, which decorated() takes as neither colour nor
// reset.
std::string_view color_of(LogStream stream, std::string_view line) {
    if (stream == LogStream::Problems)
        return YELLOW;
    // Table order matters: "submit: pool accepted" also begins with "submit: ", so the bare prefix
    // has to stay last or verdicts would lose their colours.
    for (const KindColor& kind : PROGRESS_COLORS) {
        if (line.starts_with(kind.prefix))
            return kind.color;
    }
    return {};
}

// "YYYY-MM-DD" and "HH:MM:SS" of `at` in local time.
struct LocalTime {
    std::string date;
    std::string time;
};

LocalTime local_time(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // Placeholders as wide as a real date and time, so that the text after them still lines up.
    if (localtime_r(&seconds, &local) == nullptr)
        return {"----------", "--:--:--"};
    char date[32];
    char time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    return {date, time};
}

}  // namespace

std::string TerminalDecoration::decorated(LogStream stream, std::string_view line,
                                          std::chrono::system_clock::time_point at) {
    const LocalTime local = local_time(at);
    std::string text;
    // The first line after midnight is preceded by one such as "00:00:05 date 2024-03-02". The
    // dates are compared as text, so a clock set back a day shows one too.
    if (date_ != local.date) {
        date_ = local.date;
        text += local.time + " date " + local.date + "\n";
    }
    text += local.time + " ";
    const std::string_view color = color_ ? color_of(stream, line) : std::string_view();
    text += color;
    text += line;
    // Reset before the line break, so that the colour does not run on into later output.
    if (!color.empty())
        text += RESET;
    text += '\n';
    return text;
}

// An empty variable counts as unset and leaves colour on; the option turns it off whatever the
// variable holds.
bool color_wanted(bool no_color_option, const char* no_color_environment) {
    return !no_color_option && (no_color_environment == nullptr || *no_color_environment == '\0');
}

}  // namespace varnholt
