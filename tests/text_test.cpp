// The text module: UTF-8 read strictly and with replacement, the hex digits,
// white space, and the quoting of JSON strings and bytes in reading errors.
#include <gtest/gtest.h>

#include <string>

#include "core/text/hex_digits.hpp"
#include "core/text/quoted_value.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace varnholt {
namespace {

using namespace std::string_literals;

struct Utf8Case {
    std::string bytes;
    bool well_formed;
    char32_t code_point;
    std::size_t length;
};

TEST(Utf8, ReadsOneCharacterOrTheMaximalSubpartOfBrokenBytes) {
    const Utf8Case cases[] = {
        {"A", true, 0x41, 1},
        {"\0"s, true, 0, 1},
        {"\xC3\xA9z", true, 0xE9, 2},
        {"\xE2\x82\xAC", true, 0x20AC, 3},
        {"\xEF\xBF\xBD", true, 0xFFFD, 3},
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        // Never a lead byte: a continuation, the overlong leads, beyond F4.
        {"\x80", false, 0xFFFD, 1},
        {"\xC0\xAF", false, 0xFFFD, 1},
        {"\xC1\xBF", false, 0xFFFD, 1},
        {"\xF5\x80\x80\x80", false, 0xFFFD, 1},
        {"\xFF", false, 0xFFFD, 1},
        // The second byte out of its lead's range: overlong three- and
        // four-byte forms, a surrogate, above U+10FFFF.
        {"\xE0\x9F\xBF", false, 0xFFFD, 1},
        {"\xF0\x8F\xBF\xBF", false, 0xFFFD, 1},
        {"\xED\xA0\x80", false, 0xFFFD, 1},
        {"\xF4\x90\x80\x80", false, 0xFFFD, 1},
        // Cut short, by the text's end or by a byte that is no continuation.
        {"\xC3", false, 0xFFFD, 1},
        {"\xE2\x82z", false, 0xFFFD, 2},
        {"\xF0\x9F\x98", false, 0xFFFD, 3},
        {"\xF0\x9F\x98\xC3\xA9", false, 0xFFFD, 3},
    };
    for (const Utf8Case& c : cases) {
        const Utf8Char read = next_utf8_char(c.bytes);
        EXPECT_EQ(read.well_formed, c.well_formed) << c.bytes;
        EXPECT_EQ(read.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(read.length, c.length) << c.bytes;
    }
}

TEST(Utf8, WritesEveryLengthAndReadsItBack) {
    const std::pair<char32_t, std::size_t> cases[] = {
        {0x00, 1},   {0x7F, 1},   {0x80, 2},   {0x7FF, 2},   {0x800, 3},
        {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4},
    };
    for (const auto& [code_point, length] : cases) {
        std::string text;
        append_utf8(text, code_point);
        ASSERT_EQ(text.size(), length) << std::hex << std::uint32_t{code_point};
        const Utf8Char read = next_utf8_char(text);
        EXPECT_TRUE(read.well_formed);
        EXPECT_EQ(read.code_point, code_point);
        EXPECT_EQ(decode_utf8_lossy(text), text);
    }
}

TEST(Utf8, LossyDecodingReplacesEachBrokenStretchOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"a\x80z", "a\uFFFDz"},
        {"\xF0\x9F\x98\xC3\xA9", "\uFFFD\xC3\xA9"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82\xE2\x82\xAC", "\uFFFD\u20AC"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(HexDigits, OneTableForBothCasesAndForReading) {
    EXPECT_EQ(hex_digit(0), '0');
    EXPECT_EQ(hex_digit(0xb), 'b');
    EXPECT_EQ(hex_digit(0x1f), 'f');  // only the low nibble counts
    EXPECT_EQ(upper_hex_digit(9), '9');
    EXPECT_EQ(upper_hex_digit(0xc), 'C');
    const std::pair<char, int> values[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},
                                           {'A', 10}, {'F', 15}, {'/', -1}, {':', -1},
                                           {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}};
    for (const auto& [digit, value] : values)
        EXPECT_EQ(hex_digit_value(digit), value) << digit;

    const std::tuple<std::uint32_t, std::size_t, std::string> padded[] = {
        {0, 1, "0"},         {0x5, 1, "5"},      {0x7f, 1, "7f"},       {0x5, 2, "05"},
        {0x2028, 4, "2028"}, {0x61c, 4, "061c"}, {0x1F600, 4, "1f600"}, {0xffffffff, 1, "ffffffff"},
    };
    for (const auto& [value, digits, text] : padded) {
        std::string out = "0x";
        append_hex(out, value, digits);
        EXPECT_EQ(out, "0x" + text);
    }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {" \t a b \n", "a b"},
        // Ideographic space, no-break space, NEL, line separator, thin space.
        {"\xE3\x80\x80x\xC2\xA0", "x"},
        {"\xC2\x85\xE2\x80\xA8x\xE2\x80\x89", "x"},
        // The zero-width space and the byte order mark are not white space.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // Bytes that are no UTF-8 stop the trimming, an overlong space among them.
        {"\xC0\xA0x", "\xC0\xA0x"},
        {"x\xE0\x80\xA0", "x\xE0\x80\xA0"},
        {" \x80 x ", "\x80 x"},
        {"x \xA0", "x \xA0"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(QuotedValue, StringsAndBytesAreEscapedAsTheReadingErrorsShowThem) {
    const std::pair<std::string, std::string> strings[] = {
        {"", R"("")"},
        {"plain, it's", R"("plain, it's")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\0"s, R"("\n\r\t\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        // The C1 controls have no glyph; the no-break space and above do.
        {"\xC2\x85\xC2\x9F\xC2\xA0\xE2\x82\xAC", "\"\\u{85}\\u{9f}\xC2\xA0\xE2\x82\xAC\""},
    };
    for (const auto& [text, quoted] : strings)
        EXPECT_EQ(quoted_string(text), quoted);

    const std::pair<std::uint8_t, std::string> bytes[] = {
        {'g', "'g'"},          {'"', "'\"'"},         {'\'', R"('\'')"},     {'\\', R"('\\')"},
        {0, R"('\0')"},        {'\t', R"('\t')"},     {0x05, R"('\u{5}')"},  {0x7f, R"('\u{7f}')"},
        {0x85, R"('\u{85}')"}, {0xa0, R"('\u{a0}')"}, {0xad, R"('\u{ad}')"}, {0xe9, "'\xC3\xA9'"},
        {0xff, "'\xC3\xBF'"},
    };
    for (const auto& [byte, literal] : bytes)
        EXPECT_EQ(char_literal(byte), literal) << int{byte};
}

}  // namespace
}  // namespace varnholt
