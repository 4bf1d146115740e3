// Status texts, body decoding and URL forming: the conventions every pool
// request shares.
#include <gtest/gtest.h>

#include "main/http/body_text.hpp"
#include "main/http/http_status.hpp"
#include "main/http/http_text.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {
namespace {

// The code always leads the text, and a code without a standard phrase gets a placeholder instead
// of an empty phrase. 299 and 599 show that this holds inside the success and server error ranges
// too.
TEST(StatusText, StandardPhraseOrUnknown) {
    const std::pair<long, std::string> cases[] = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {299, "299 <unknown status code>"},
        {404, "404 Not Found"},
        {409, "409 Conflict"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(status_text(status), text);
    // Success is the range 200 to 299, whatever the phrase: 299 has no standard phrase yet counts.
    // 199 and 300 pin the range from both sides.
    EXPECT_TRUE(is_success(200));
    EXPECT_TRUE(is_success(299));
    EXPECT_FALSE(is_success(300));
    EXPECT_FALSE(is_success(199));
}

struct BodyTextCase {
    const char* name;
    std::string body;
    std::string content_type;
    std::string text;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const BodyTextCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyText : public ::testing::TestWithParam<BodyTextCase> {};

TEST_P(BodyText, DecodesByCharsetWithReplacement) {
    EXPECT_EQ(decode_body_text(GetParam().body, GetParam().content_type), GetParam().text);
}

// The number of U+FFFD follows from where a sequence stops being valid. E2 82 is a proper start of
// a three-byte character, so the two bytes give one replacement and the z after them survives. C0
// can never start a character, and A0 may not follow ED, so in those cases each byte is replaced
// by itself. In new rows, keep a letter outside a-f after a \x escape, because the escape swallows
// all hex digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyText,
    ::testing::Values(
        BodyTextCase{"plain_ascii", "busy", "", "busy"},
        BodyTextCase{"utf8_kept", "gr\xC3\xBC\xC3\x9F", "text/plain; charset=utf-8",
                     "gr\xC3\xBC\xC3\x9F"},
        BodyTextCase{"lone_continuation", "a\x80z", "", "a\uFFFDz"},
        BodyTextCase{"truncated_sequence_then_ascii", "\xE2\x82z", "", "\uFFFDz"},
        BodyTextCase{"overlong_two_bytes", "\xC0\xAF", "", "\uFFFD\uFFFD"},
        BodyTextCase{"surrogate", "\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"},
        BodyTextCase{"above_unicode", "\xF4\x90\x80\x80", "", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        BodyTextCase{"truncated_at_end", "ok\xF0\x9F\x98", "", "ok\uFFFD"},
        BodyTextCase{"latin1_quoted_label", "caf\xE9", "text/plain; Charset=\"ISO-8859-1\"",
                     "caf\xC3\xA9"},
        BodyTextCase{"windows_1252_euro", "\x80", "text/plain;charset=windows-1252", "\u20AC"},
        BodyTextCase{"unknown_label_is_utf8", "\xFF", "text/plain; charset=x-unknown", "\uFFFD"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HeaderText, CaseAndOptionalWhiteSpaceFollowAsciiRules) {
    const std::pair<std::string, bool> prefix_cases[] = {
        {"Content-Type: text/plain", true},
        {"CONTENT-TYPE:", true},
        {"content-type:", true},
        {"Content-Type ", false},  // the colon belongs to the prefix
        {"Content-Typ", false},    // shorter than the prefix
        {"\xC3\x84ontent-type:", false},
    };
    for (const auto& [line, starts] : prefix_cases)
        EXPECT_EQ(starts_with_ignoring_case(line, "content-type:"), starts) << line;

    // Only ASCII letters change: bytes of other characters stay as they are.
    EXPECT_EQ(ascii_lowercase("UTF-8 Windows-1252 \xC3\x84\xC3\xA4"),
              "utf-8 windows-1252 \xC3\x84\xC3\xA4");

    // Only the ends are trimmed: the space before the semicolon stays. Text made up wholly of
    // blanks becomes empty.
    const std::pair<std::string, std::string> trim_cases[] = {
        {" \t text/plain ; charset=x \t", "text/plain ; charset=x"},
        {"\t\t", ""},
        {"", ""},
        {"\x0Bvalue\r", "\x0Bvalue\r"},  // vertical tab and CR are not optional white space
    };
    for (const auto& [text, trimmed] : trim_cases)
        EXPECT_EQ(trim_optional_white_space(text), trimmed);
}

TEST(RequestUrl, TrailingSlashesGoAndValuesAreEncoded) {
    // The path brings its own leading slash, so every slash at the end of the base has to go, or
    // the URL would hold a double one.
    EXPECT_EQ(endpoint_url("http://h:8090///", "/pool/share"), "http://h:8090/pool/share");
    EXPECT_EQ(endpoint_url("http://h:8090", "/pool/share"), "http://h:8090/pool/share");
    // A space becomes %20, not a plus sign, and the separators are encoded so that a worker name
    // cannot start a parameter of its own. An empty signature still leaves its key in the query.
    EXPECT_EQ(work_url("http://h:8090/", "ab", "a b&c#d=e/f%", "cpu", ""),
              "http://h:8090/pool/work?address=ab&worker=a%20b%26c%23d%3De%2Ff%25&client=cpu&sig=");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    // Encoding works on bytes, so one two-byte character yields two escapes, with upper-case hex
    // digits.
    EXPECT_EQ(percent_encode("\xC3\xBC+"), "%C3%BC%2B");
}

}  // namespace
}  // namespace varnholt
