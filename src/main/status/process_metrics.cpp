/*
 * Gathers the process's CPU time, memory, descriptors and start time from /proc and a few system
 * calls. Reading and parsing are separate steps: the parsers work on text alone, and
 * read_process_figures() feeds them the files' contents, then turns ticks and pages into seconds
 * and bytes. The first step that fails ends the reading with its error, so a caller gets every
 * figure or none.
 */
#include "main/status/process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace varnholt {
namespace {

// Fields of /proc/<pid>/stat by their number in proc(5), counted from the
// state, the first after the program's name (field 3).
constexpr std::size_t FIRST_AFTER_NAME = 3;
// These numbers index the array in parse_process_stat() directly. RSS, the highest, also sets that
// array's size and where its loop stops, so a later field added here must take over both.
constexpr std::size_t UTIME = 14;
constexpr std::size_t STIME = 15;
constexpr std::size_t STARTTIME = 22;
constexpr std::size_t VSIZE = 23;
constexpr std::size_t RSS = 24;

Result<std::string> read_text(const char* path) {
    std::ifstream file(path);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that did not open has its failbit set without eofbit and ends here. The iterators
    // read from the buffer and leave the stream's state alone, so a file that gives no bytes is
    // told by the empty text below.
    if (!file.good() && !file.eof())
        return Error(std::string("cannot read ") + path);
    if (text.empty())
        return Error(std::string(path) + " is empty");
    return text;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops before the end, "-1" does not parse as unsigned,
    // and a value above 64 bits gives a range error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The descriptors open, the one that lists them left out.
Result<std::uint64_t> count_open_fds() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        return Error("cannot list /proc/self/fd");
    // Listing the directory opens a descriptor that appears among the entries; its number is kept
    // as text to compare with their names.
    const std::string own = std::to_string(::dirfd(listing));
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != own)
            ++count;
    }
    ::closedir(listing);
    return count;
}

}  // namespace

Result<ProcessStat> parse_process_stat(std::string_view text) {
    // In "7 (a) b) S 1" the last ')' is the one after b, so S is read as field 3 and 1 as field 4.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string_view::npos)
        return Error("no program name in the process's stat line");
    // Indexed by field number, so slots 0 to 2 stay empty.
    std::array<std::string_view, RSS + 1> fields{};
    std::size_t number = FIRST_AFTER_NAME;
    std::string_view rest = text.substr(name_end + 1);
    // Leaving the loop means that every field up to RSS was found; a shorter line returns an error
    // that names the first one lacking.
    while (number <= RSS) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            return Error("the process's stat line ends at field " + std::to_string(number));
        rest.remove_prefix(start);
        // The last field may have no separator after it; the search then gives npos, which is cut
        // to the length of the rest.
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields[number++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    ProcessStat stat;
    // Pairs each field with the member it fills, so that one loop parses and checks them all.
    const std::pair<std::size_t, std::uint64_t*> wanted[] = {
        {UTIME, &stat.user_ticks},    {STIME, &stat.system_ticks}, {STARTTIME, &stat.start_ticks},
        {VSIZE, &stat.virtual_bytes}, {RSS, &stat.resident_pages},
    };
    for (const auto& [field, value] : wanted) {
        const std::optional<std::uint64_t> read = unsigned_number(fields[field]);
        if (!read)
            return Error("field " + std::to_string(field) +
                         " of the process's stat line is no number");
        *value = *read;
    }
    return stat;
}

Result<std::uint64_t> parse_boot_time(std::string_view text) {
    // The space belongs to the key, so what follows it must be the number alone.
    constexpr std::string_view KEY = "btime ";
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the text's end; `at` then moves one past the size
        // and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(KEY)) {
            if (const std::optional<std::uint64_t> boot = unsigned_number(line.substr(KEY.size())))
                return *boot;
            return Error("the system's btime is no number");
        }
        at = end + 1;
    }
    return Error("no btime line in the system's stat");
}

Result<ProcessFigures> read_process_figures() {
    Result<std::string> stat_text = read_text("/proc/self/stat");
    if (!stat_text)
        return stat_text.error();
    Result<ProcessStat> stat = parse_process_stat(*stat_text);
    if (!stat)
        return stat.error();
    // The process's start is counted from boot, so the boot time is needed to make it Unix time.
    Result<std::string> system_text = read_text("/proc/stat");
    if (!system_text)
        return system_text.error();
    Result<std::uint64_t> boot = parse_boot_time(*system_text);
    if (!boot)
        return boot.error();
    Result<std::uint64_t> open_fds = count_open_fds();
    if (!open_fds)
        return open_fds.error();
    rlimit fds{};
    if (::getrlimit(RLIMIT_NOFILE, &fds) != 0)
        return Error("cannot read the descriptor limit");
    // At 100 ticks a second, 150 user and 100 system ticks give 2.5 CPU seconds, and a start 250
    // ticks after a boot at 1'000 gives 1'002.5.
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return ProcessFigures{
        .cpu_seconds = static_cast<double>(stat->user_ticks + stat->system_ticks) / ticks,
        .resident_bytes = stat->resident_pages * page,
        .virtual_bytes = stat->virtual_bytes,
        .open_fds = *open_fds,
        .max_fds = static_cast<std::uint64_t>(fds.rlim_cur),
        .start_time_seconds =
            static_cast<double>(*boot) + static_cast<double>(stat->start_ticks) / ticks,
    };
}

}  // namespace varnholt
