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

namespace {

std::string file_text(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// The register first: the shipped unit's ProcSubset=pid hides /proc/cpuinfo.
std::string processor_brand() {
    if (const std::optional<std::string> name = arm_processor_name_from_midr(
            file_text("/sys/devices/system/cpu/cpu0/regs/identification/midr_el1")))
        return *name;
    return arm_processor_name(file_text("/proc/cpuinfo"));
}

}  // namespace varnholt
