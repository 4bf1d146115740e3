#include "core/simd_mining/arm_processor_name.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "core/types/white_space.hpp"

namespace varnholt {
namespace {

struct KnownCore {
    unsigned implementer;
    unsigned part;
    const char* name;
};

// The cores of the servers, cloud instances and boards a miner meets.
constexpr std::array KNOWN_CORES = {
    KnownCore{0x41, 0xd03, "ARM Cortex-A53"},  KnownCore{0x41, 0xd05, "ARM Cortex-A55"},
    KnownCore{0x41, 0xd07, "ARM Cortex-A57"},  KnownCore{0x41, 0xd08, "ARM Cortex-A72"},
    KnownCore{0x41, 0xd09, "ARM Cortex-A73"},  KnownCore{0x41, 0xd0b, "ARM Cortex-A76"},
    KnownCore{0x41, 0xd0c, "ARM Neoverse-N1"}, KnownCore{0x41, 0xd40, "ARM Neoverse-V1"},
    KnownCore{0x41, 0xd49, "ARM Neoverse-N2"}, KnownCore{0x41, 0xd4f, "ARM Neoverse-V2"},
    KnownCore{0xc0, 0xac3, "AmpereOne"},
};

// The value of the first line whose key is `key` ("key<tabs>: value").
std::optional<std::string_view> field(std::string_view cpuinfo, std::string_view key) {
    while (!cpuinfo.empty()) {
        const std::size_t end = cpuinfo.find('\n');
        const std::string_view line = cpuinfo.substr(0, end);
        cpuinfo = end == std::string_view::npos ? std::string_view() : cpuinfo.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && trim_white_space(line.substr(0, colon)) == key)
            return trim_white_space(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<unsigned> hex_number(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return std::nullopt;
    text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

std::string arm_processor_name(std::string_view cpuinfo) {
    if (const auto model = field(cpuinfo, "model name"); model && !model->empty())
        return std::string(*model);
    const auto implementer_text = field(cpuinfo, "CPU implementer");
    const auto part_text = field(cpuinfo, "CPU part");
    if (!implementer_text || !part_text)
        return {};
    const auto implementer = hex_number(*implementer_text);
    const auto part = hex_number(*part_text);
    if (implementer && part) {
        for (const KnownCore& core : KNOWN_CORES) {
            if (core.implementer == *implementer && core.part == *part)
                return core.name;
        }
    }
    return "implementer " + std::string(*implementer_text) + " part " + std::string(*part_text);
}

}  // namespace varnholt
