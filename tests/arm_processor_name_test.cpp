// The processor's name on 64-bit ARM, from /proc/cpuinfo texts as arm64 and
// other kernels write them.
#include <gtest/gtest.h>

#include <string>

#include "core/simd_mining/arm_processor_name.hpp"

namespace varnholt {
namespace {

struct CpuinfoCase {
    const char* name;
    const char* cpuinfo;
    const char* expected;
};

void PrintTo(const CpuinfoCase& c, std::ostream* os) {
    *os << c.name;
}

// An arm64 kernel's text: one block per core, no "model name".
constexpr const char* NEOVERSE_N1 =
    "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 crc32\n"
    "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x3\nCPU part\t: 0xd0c\n"
    "CPU revision\t: 1\n\nprocessor\t: 1\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n"
    "CPU part\t: 0xd0c\n";

class ArmProcessorName : public ::testing::TestWithParam<CpuinfoCase> {};

TEST_P(ArmProcessorName, NamesTheCore) {
    EXPECT_EQ(arm_processor_name(GetParam().cpuinfo), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmProcessorName,
    ::testing::Values(
        CpuinfoCase{"neoverse_n1", NEOVERSE_N1, "ARM Neoverse-N1"},
        CpuinfoCase{"neoverse_v1", "CPU implementer\t: 0x41\nCPU part\t: 0xd40\n",
                    "ARM Neoverse-V1"},
        CpuinfoCase{"raspberry_pi_4", "CPU implementer\t: 0x41\nCPU part\t: 0xd08\n",
                    "ARM Cortex-A72"},
        CpuinfoCase{"ampere_one", "CPU implementer\t: 0xc0\nCPU part\t: 0xac3\n", "AmpereOne"},
        // The part of another implementer is another core.
        CpuinfoCase{"same_part_other_implementer", "CPU implementer\t: 0x48\nCPU part\t: 0xd0c\n",
                    "implementer 0x48 part 0xd0c"},
        CpuinfoCase{"unknown_core", "CPU implementer\t: 0x61\nCPU part\t: 0x022\n",
                    "implementer 0x61 part 0x022"},
        // A kernel (or an emulator passing on the host's text) that names it.
        CpuinfoCase{"model_name_first",
                    "model name\t: AMD EPYC 7B13\nCPU implementer\t: 0x41\n"
                    "CPU part\t: 0xd0c\n",
                    "AMD EPYC 7B13"},
        CpuinfoCase{"empty_model_name",
                    "model name\t:\nCPU implementer\t: 0x41\nCPU part\t: 0xd0c\n",
                    "ARM Neoverse-N1"},
        CpuinfoCase{"carriage_returns", "CPU implementer\t: 0x41\r\nCPU part\t: 0xd0c\r\n",
                    "ARM Neoverse-N1"},
        CpuinfoCase{"no_part", "CPU implementer\t: 0x41\n", ""}, CpuinfoCase{"empty", "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The main ID register as sysfs gives it: implementer in bits 31..24, part
// number in bits 15..4 (variant, architecture and revision around them).
TEST(ArmProcessorName, NamesTheCoreFromTheMainIdRegister) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0x00000000413fd0c1\n", "ARM Neoverse-N1"},
        {"0x00000000410fd083", "ARM Cortex-A72"},
        {"0x00000000c00fac30\n", "AmpereOne"},
        {"0x00000000610f0221\n", "implementer 0x61 part 0x022"},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"413fd0c1", std::nullopt},
        {"0x00000000413fd0c1 extra", std::nullopt},
    };
    for (const auto& [midr, name] : cases)
        EXPECT_EQ(arm_processor_name_from_midr(midr), name) << midr;
}

}  // namespace
}  // namespace varnholt
