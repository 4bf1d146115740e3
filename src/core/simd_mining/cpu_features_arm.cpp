#include "core/simd_mining/cpu_features.hpp"

#include <fstream>

namespace varnholt {

// The x86 tiers do not exist here; NEON is part of every ARMv8-A processor.
bool eight_lane_available() {
    return false;
}

bool wide_lane_available() {
    return false;
}

bool neon_available() {
    return true;
}

std::string processor_brand() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (!line.starts_with("model name"))
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return {};
        const std::size_t first = line.find_first_not_of(" \t", colon + 1);
        const std::size_t last = line.find_last_not_of(" \t");
        return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    }
    return {};
}

}  // namespace varnholt
