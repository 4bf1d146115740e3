/*
 * Works out a processor count from the affinity mask and then lowers it to the tightest
 * control-group quota. The text of /proc/self/mountinfo says where the cgroup hierarchies are
 * mounted, and /proc/self/cgroup says which group the process is in; joined, they give the
 * directories whose quota files are read. The parsing helpers take plain text and a file-reading
 * callback, so the cgroup logic runs without touching the real system. Missing or malformed input
 * yields no limit, not an error.
 */
#include "main/processor_count.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnholt {
namespace {

// Returns views into `text`, which must outlive them. Neighbouring separators give empty parts and
// an empty text gives one empty part, so the result holds at least one element: "0::/a" split at
// ':' gives "0", "" and "/a".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // In the last round `end` is npos; the huge length is cut to what is left of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    // Kernel files end in a newline, which would otherwise fail the whole-text check below.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters make the text invalid: "100000\n" gives 100000, while "max" or "12x"
    // gives nothing. A minus sign is accepted, which v1's -1 needs.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> processors_from_quota(std::int64_t quota, std::int64_t period) {
    // Also keeps a zero period out of the division below.
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    // The division rounds down, but a set quota counts as one processor or more: 250000 / 100000
    // gives 2, and 50000 / 100000 gives 0, raised to 1.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(quota / period));
}

struct CgroupMount {
    std::string root;  // the part of the hierarchy mounted there
    std::string mount_point;
    bool unified = false;  // cgroup v2
};

// Mounts of the unified hierarchy and of the v1 hierarchy carrying "cpu".
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo) {
    std::vector<CgroupMount> mounts;
    for (std::string_view line : split(mountinfo, '\n')) {
        // A mountinfo line has a varying number of optional fields before " - ", so the file
        // system type is found from this separator, not by a fixed index.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        const std::vector<std::string_view> before = split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        if (after[0] == "cgroup2") {
            mounts.push_back({std::string(before[3]), std::string(before[4]), true});
        } else if (after[0] == "cgroup") {
            // Whole options are compared, so "cpu,cpuacct" matches and "cpuset" does not.
            for (std::string_view option : split(after[2], ',')) {
                if (option == "cpu")
                    mounts.push_back({std::string(before[3]), std::string(before[4]), false});
            }
        }
    }
    return mounts;
}

// The process's group in the unified hierarchy ("0::/path") or in the v1
// hierarchy whose controllers include "cpu".
std::optional<std::string> group_path(std::string_view proc_self_cgroup, bool unified) {
    for (std::string_view line : split(proc_self_cgroup, '\n')) {
        const std::vector<std::string_view> fields = split(line, ':');
        if (fields.size() < 3)
            continue;
        // Cut from the line by length, not taken from fields[2], because a group's path may itself
        // contain ':'. For "0::/a:b" the offset is 1 + 0 + 2 = 3, which gives "/a:b".
        const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
        if (unified && fields[0] == "0" && fields[1].empty())
            return std::string(path);
        if (!unified) {
            for (std::string_view controller : split(fields[1], ',')) {
                if (controller == "cpu")
                    return std::string(path);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> limit_in_group(const std::string& dir, bool unified,
                                            const FileReader& read_file) {
    if (unified) {
        const std::optional<std::string> cpu_max = read_file(dir + "/cpu.max");
        if (!cpu_max)
            return std::nullopt;
        const std::vector<std::string_view> fields = split(*cpu_max, ' ');
        // cpu.max holds the quota and the period, as in "200000 100000"; "max" in place of the
        // quota means no limit.
        if (fields.size() < 2 || fields[0] == "max")
            return std::nullopt;
        const auto quota = parse_integer(fields[0]);
        const auto period = parse_integer(fields[1]);
        if (!quota || !period)
            return std::nullopt;
        return processors_from_quota(*quota, *period);
    }
    const auto quota_text = read_file(dir + "/cpu.cfs_quota_us");
    const auto period_text = read_file(dir + "/cpu.cfs_period_us");
    if (!quota_text || !period_text)
        return std::nullopt;
    const auto quota = parse_integer(*quota_text);
    const auto period = parse_integer(*period_text);
    if (!quota || !period)
        return std::nullopt;
    return processors_from_quota(*quota, *period);  // a quota of -1 means none
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    // Read to the end of the stream, not by file size, since files under /proc report a size of 0.
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(std::string_view proc_self_cgroup,
                                              std::string_view proc_self_mountinfo,
                                              const FileReader& read_file) {
    std::optional<std::uint64_t> tightest;
    for (const CgroupMount& mount : cgroup_mounts(proc_self_mountinfo)) {
        const std::optional<std::string> group = group_path(proc_self_cgroup, mount.unified);
        // A mount may expose just a subtree; a group outside that subtree has no directory under
        // this mount point.
        if (!group || !group->starts_with(mount.root))
            continue;
        // Walk from the process's group up to the top of the mounted hierarchy.
        std::string relative = group->substr(mount.root == "/" ? 0 : mount.root.size());
        // With root "/" and group "/a/b" this visits "/a/b", "/a" and then the mount point itself.
        // A level without a quota does not end the walk, because a parent's quota binds its
        // children too.
        while (true) {
            const std::string dir = mount.mount_point + (relative == "/" ? "" : relative);
            if (auto limit = limit_in_group(dir, mount.unified, read_file)) {
                tightest = tightest ? std::min(*tightest, *limit) : *limit;
            }
            if (relative.empty() || relative == "/")
                break;
            const std::size_t slash = relative.rfind('/');
            relative = slash == 0 || slash == std::string::npos ? "/" : relative.substr(0, slash);
        }
    }
    return tightest;
}

std::optional<std::uint64_t> available_processors() {
    std::optional<std::uint64_t> count;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int in_set = CPU_COUNT(&set);
        if (in_set > 0)
            count = static_cast<std::uint64_t>(in_set);
    }
    // Without an affinity count the quota is not consulted: it can lower a count but does not
    // stand in for one.
    if (!count)
        return std::nullopt;
    const auto cgroup = read_whole_file("/proc/self/cgroup");
    const auto mountinfo = read_whole_file("/proc/self/mountinfo");
    if (cgroup && mountinfo) {
        if (auto limit = cgroup_cpu_limit(*cgroup, *mountinfo, read_whole_file)) {
            // Eight processors in the mask and a quota worth three give 3; a quota worth sixteen
            // leaves 8.
            count = std::min(*count, *limit);
        }
    }
    return count;
}

}  // namespace varnholt
