#include "core/simd_mining/cpu_features.hpp"

#include <fstream>
#include <sstream>

#include "core/simd_mining/arm_processor_name.hpp"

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
    std::ostringstream text;
    text << cpuinfo.rdbuf();
    return arm_processor_name(text.str());
}

}  // namespace varnholt
