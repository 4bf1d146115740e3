#pragma once

#include <cstddef>
#include <string_view>

namespace varnholt::fuzz {

// The well-formed byte sequences of UTF-8, row by row as the Unicode
// Standard's table 3-7 lists them: a judge that shares no code with the text
// module it checks.
struct ByteRange {
    unsigned char low;
    unsigned char high;
};
struct SequenceRow {
    std::size_t length;
    ByteRange bytes[4];
};
inline constexpr SequenceRow WELL_FORMED_SEQUENCES[] = {
    {1, {{0x00, 0x7f}}},
    {2, {{0xc2, 0xdf}, {0x80, 0xbf}}},
    {3, {{0xe0, 0xe0}, {0xa0, 0xbf}, {0x80, 0xbf}}},
    {3, {{0xe1, 0xec}, {0x80, 0xbf}, {0x80, 0xbf}}},
    {3, {{0xed, 0xed}, {0x80, 0x9f}, {0x80, 0xbf}}},
    {3, {{0xee, 0xef}, {0x80, 0xbf}, {0x80, 0xbf}}},
    {4, {{0xf0, 0xf0}, {0x90, 0xbf}, {0x80, 0xbf}, {0x80, 0xbf}}},
    {4, {{0xf1, 0xf3}, {0x80, 0xbf}, {0x80, 0xbf}, {0x80, 0xbf}}},
    {4, {{0xf4, 0xf4}, {0x80, 0x8f}, {0x80, 0xbf}, {0x80, 0xbf}}},
};

// The row whose first byte `lead` is, or nothing.
inline const SequenceRow* sequence_row(unsigned char lead) {
    for (const SequenceRow& row : WELL_FORMED_SEQUENCES) {
        if (lead >= row.bytes[0].low && lead <= row.bytes[0].high)
            return &row;
    }
    return nullptr;
}

// The length of the sequence a lead byte begins, 1 for a byte that begins none.
inline std::size_t sequence_length(unsigned char lead) {
    const SequenceRow* row = sequence_row(lead);
    return row == nullptr ? 1 : row->length;
}

inline bool well_formed_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const SequenceRow* row = sequence_row(static_cast<unsigned char>(text[at]));
        if (row == nullptr || at + row->length > text.size())
            return false;
        for (std::size_t i = 1; i < row->length; ++i) {
            const auto byte = static_cast<unsigned char>(text[at + i]);
            if (byte < row->bytes[i].low || byte > row->bytes[i].high)
                return false;
        }
        at += row->length;
    }
    return true;
}

}  // namespace varnholt::fuzz
