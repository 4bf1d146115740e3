// Any bytes through the UTF-8 reader: the lossy decoder gives well-formed
// UTF-8, leaves well-formed text as it is and its own output too; the strict
// reader's characters are well formed, and each stretch it refuses is the
// longest start of a sequence there is (so one U+FFFD stands for it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/utf8.hpp"
#include "well_formed_utf8.hpp"

namespace {

using varnholt::fuzz::sequence_length;
using varnholt::fuzz::well_formed_utf8;

// `start` made as long as its lead asks, with continuation bytes that fit
// any position after the second.
std::string padded(std::string_view start) {
    std::string text(start);
    const std::size_t wanted = sequence_length(static_cast<unsigned char>(start[0]));
    if (text.size() < wanted)
        text.append(wanted - text.size(), '\x80');
    return text;
}

void check_strict_reading(std::string_view bytes) {
    while (!bytes.empty()) {
        const varnholt::Utf8Char c = varnholt::next_utf8_char(bytes);
        if (c.length == 0 || c.length > 4 || c.length > bytes.size())
            std::abort();
        const std::string_view taken = bytes.substr(0, c.length);
        if (well_formed_utf8(taken) != c.well_formed)
            std::abort();
        if (!c.well_formed) {
            // A start of a sequence when two bytes or more; the byte after it
            // spoils any completion.
            if (c.length > 1 && !well_formed_utf8(padded(taken)))
                std::abort();
            const std::size_t wanted = sequence_length(static_cast<unsigned char>(bytes[0]));
            if (c.length < wanted && c.length < bytes.size() &&
                well_formed_utf8(padded(bytes.substr(0, c.length + 1))))
                std::abort();
        }
        bytes.remove_prefix(c.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = varnholt::decode_utf8_lossy(bytes);
    if (!well_formed_utf8(text))
        std::abort();
    if (well_formed_utf8(bytes) && text != bytes)
        std::abort();
    if (varnholt::decode_utf8_lossy(text) != text)
        std::abort();
    // One U+FFFD (three bytes) at most for each byte given.
    if (text.size() > 3 * bytes.size())
        std::abort();
    check_strict_reading(bytes);
    return 0;
}
