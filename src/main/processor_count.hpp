#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// Reads a file's whole text, or nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The CPU limit that the process's control groups impose, in whole processors
// (quota / period, at least 1), or nothing when no quota is set. Understands
// cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us, cpu.cfs_period_us), and
// takes the tightest limit along the path from the process's group to the root.
[[nodiscard]] std::optional<std::uint64_t> cgroup_cpu_limit(std::string_view proc_self_cgroup,
                                                            std::string_view proc_self_mountinfo,
                                                            const FileReader& read_file);

// Processors this process may run on: its affinity set, reduced by any
// control-group CPU quota; nothing when the system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> available_processors();

}  // namespace varnholt
