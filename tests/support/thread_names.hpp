#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace varnholt::test {

// The names of a process's threads as top -H and ps -L show them
// (/proc/<pid>/task/*/comm), this process's by default.
inline std::multiset<std::string> thread_names(pid_t pid = ::getpid()) {
    std::multiset<std::string> names;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.insert(name);
    }
    return names;
}

}  // namespace varnholt::test
