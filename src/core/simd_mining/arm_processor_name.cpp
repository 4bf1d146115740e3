/*
 * Turns the identity of an ARM processor into a readable name, from either of two texts: the
 * cpuinfo listing or the main ID register's value. Both paths reduce their text to an implementer
 * and a part number and meet in core_name, which looks the pair up in one table and otherwise
 * spells out the two numbers. The functions share no mutable state and can be called in any order.
 * Text that cannot be used gives an empty result or falls back to the raw field text; nothing here
 * reports an error.
 */
#include "core/simd_mining/arm_processor_name.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/text/hex_digits.hpp"
#include "core/text/white_space.hpp"

namespace varnholt {
namespace {

// Both numbers together are the key, since each implementer numbers its own parts.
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
        // A last line without a newline leaves nothing to scan, which ends the loop.
        cpuinfo = end == std::string_view::npos ? std::string_view() : cpuinfo.substr(end + 1);
        const std::size_t colon = line.find(':');
        // Only the first colon splits the line, so a value may hold colons itself. Trimming drops
        // the tabs before the colon, and the key must then match whole, not as a prefix.
        if (colon != std::string_view::npos && trim_white_space(line.substr(0, colon)) == key)
            return trim_white_space(line.substr(colon + 1));
    }
    // A missing key gives nothing, while a key with no value gives an empty view;
    // arm_processor_name tells the two apart.
    return std::nullopt;
}

std::optional<unsigned> hex_number(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return std::nullopt;
    text.remove_prefix(2);
    unsigned value = 0;
    // from_chars takes no "0x" itself, hence the prefix removed above. Trailing characters, no
    // digits at all or a value too large for unsigned all end in nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The known core's name, or the two numbers as the kernel writes them.
std::string core_name(unsigned implementer, unsigned part, std::string_view implementer_text,
                      std::string_view part_text) {
    for (const KnownCore& core : KNOWN_CORES) {
        if (core.implementer == implementer && core.part == part)
            return core.name;
    }
    return "implementer " + std::string(implementer_text) + " part " + std::string(part_text);
}

std::string hex_text(unsigned value, std::size_t digits) {
    std::string text = "0x";
    append_hex(text, value, digits);
    return text;
}

}  // namespace

std::optional<std::string> arm_processor_name_from_midr(std::string_view midr) {
    midr = trim_white_space(midr);
    if (!midr.starts_with("0x") || midr.size() < 3)
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = midr.data() + midr.size();
    const auto [stop, error] = std::from_chars(midr.data() + 2, end, value, 16);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    // Bits 24 to 31 are the implementer and bits 4 to 15 the part: 0x413fd0c1 gives 0x41 and
    // 0xd0c, the Neoverse-N1 entry. The bits between and the lowest four are dropped, so revisions
    // of a core share a name.
    const auto implementer = static_cast<unsigned>((value >> 24) & 0xffu);
    const auto part = static_cast<unsigned>((value >> 4) & 0xfffu);
    return core_name(implementer, part, hex_text(implementer, 2), hex_text(part, 3));
}

std::string arm_processor_name(std::string_view cpuinfo) {
    // An empty model name counts as none, and the numeric fields are tried next.
    if (const auto model = field(cpuinfo, "model name"); model && !model->empty())
        return std::string(*model);
    const auto implementer_text = field(cpuinfo, "CPU implementer");
    const auto part_text = field(cpuinfo, "CPU part");
    if (!implementer_text || !part_text)
        return {};
    const auto implementer = hex_number(*implementer_text);
    const auto part = hex_number(*part_text);
    // Fields that are present but not hexadecimal are shown as they stand, without a table lookup.
    if (!implementer || !part)
        return "implementer " + std::string(*implementer_text) + " part " + std::string(*part_text);
    return core_name(*implementer, *part, *implementer_text, *part_text);
}

}  // namespace varnholt
