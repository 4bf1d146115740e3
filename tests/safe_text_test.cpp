#include "core/text/safe_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnholt {
namespace {

using namespace std::string_literals;

TEST(SafeText, ControlCharactersAndBrokenUtf8BecomeEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text, quotes \" and \\ stay", "plain text, quotes \" and \\ stay"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"a\r\nBLOCK FOUND: height=1\n", "a\\x0d\\x0aBLOCK FOUND: height=1\\x0a"},
        {"bell\x07 nul\0 tab\t del\x7f"s, "bell\\x07 nul\\x00 tab\\x09 del\\x7f"},
        // U+0085 (next line) and U+009B (a terminal's one-byte escape) are
        // controls too; U+00A0 and everything above are text.
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\\x85\\x9b\xc2\xa0"},
        {"\xe2\x80\x94 \xe2\x86\x92 \xf0\x9f\x98\x80",
         "\xe2\x80\x94 \xe2\x86\x92 \xf0\x9f\x98\x80"},
        // Line and paragraph separators, and the bidirectional controls that
        // could make a line read as another: U+2028, U+2029, U+202E (right to
        // left override), U+2066 and U+2069 (isolates), U+200F, U+061C. Their
        // neighbours U+2027 and U+206A are text.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},
        {"\xe2\x80\xae"
         "evil\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
         "\\u202eevil\\u2066x\\u2069\\u200f\\u061c"},
        {"\xe2\x80\xa7\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x81\xaa"},
        // Bytes that are no UTF-8: a lone continuation, a C1 byte on its own,
        // an overlong form, a surrogate, a sequence cut short.
        {"\x9b[2J", "\\x9b[2J"},
        {"\xc0\x80", "\\xc0\\x80"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"ab\xe2\x80", "ab\\xe2\\x80"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(safe_text(text), safe);
}

TEST(SafeText, LongTextIsCutAtACharacterBoundaryWithANote) {
    EXPECT_EQ(safe_text(std::string(SAFE_TEXT_MAX_BYTES, 'x')),
              std::string(SAFE_TEXT_MAX_BYTES, 'x'));
    EXPECT_EQ(safe_text(std::string(200'000, 'x')),
              std::string(SAFE_TEXT_MAX_BYTES, 'x') + " [195904 bytes left out]");
    // A three-byte character across the limit goes out whole with the rest.
    const std::string straddling = std::string(SAFE_TEXT_MAX_BYTES - 1, 'x') + "\xe2\x80\x94" + "y";
    EXPECT_EQ(safe_text(straddling),
              std::string(SAFE_TEXT_MAX_BYTES - 1, 'x') + " [4 bytes left out]");
    // Escapes lengthen the line but not the part of the text it carries.
    EXPECT_EQ(safe_text(std::string(SAFE_TEXT_MAX_BYTES + 1, '\n')).size(),
              4 * SAFE_TEXT_MAX_BYTES + std::string(" [1 bytes left out]").size());
}

TEST(SafeText, QuotedValueEndsOnlyAtItsClosingQuote) {
    EXPECT_EQ(quoted_safe_text(""), R"("")");
    EXPECT_EQ(quoted_safe_text("rig \"7\""), R"("rig \"7\"")");
    // The escapes of safe_text keep their backslash, escaped in turn.
    EXPECT_EQ(quoted_safe_text("a\\b\n\xe2\x80\xa8"), R"("a\\b\\x0a\\u2028")");
}

}  // namespace
}  // namespace varnholt
