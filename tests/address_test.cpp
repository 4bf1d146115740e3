/*
 * Checks address parsing and hex conversion against fixed texts. Each AddressCase goes through
 * ParseAddress, which parses the text and compares either the canonical form or the exact error
 * message. The texts are largely built from COUNTING, a 32-byte value whose checksum is known, so
 * that a bad case departs from a good address in one place. The tests after the table cover the
 * checksummed output, the address in the build settings, and the hex functions on their own.
 */
#include "core/types/address.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/types/hex.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

// Byte n has the value n, so the digits at 2n and 2n+1 spell it: position 10 is the first digit of
// byte 05. As the bytes all differ, a swapped or shifted pair would show.
constexpr const char* COUNTING = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Checksum: first 4 bytes of BLAKE3 of the 32 bytes above, from b3sum.
constexpr const char* COUNTING_CHECKSUM = "e528e957";

// Overwrites as many characters as the replacement has, so the text stays at 64 and gets past the
// length check to the digit check. This holds while position plus replacement size is at most 64;
// beyond that the text would grow.
std::string counting_with(std::size_t position, std::string replacement) {
    std::string text = COUNTING;
    text.replace(position, replacement.size(), replacement);
    return text;
}

struct AddressCase {
    // Also becomes the googletest case name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string expected;  // canonical text on success, else the error message
    bool ok;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddress, GivesCanonicalTextOrExactMessage) {
    const AddressCase& c = GetParam();
    const Result<Address> parsed = parse_address(c.text);
    // Stops the case on a mismatch, because the branches below take the value or the error without
    // asking again which one is there.
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "parsed" : parsed.error().message());
    if (c.ok) {
        EXPECT_EQ(address_to_text(*parsed), c.expected);
    } else {
        EXPECT_EQ(parsed.error().message(), c.expected);
    }
}

const std::string UPPER = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string LENGTH = "Invalid address length: expected 64 or 72 characters, got ";
const std::string CHECKSUM = "Checksum mismatch! The address contains a typo.";

// The cases pin the order of the checks: 63 times 'z' reports the length, not the digit. Positions
// count from the start of the whole text, so the 'z' at index 6 of the checksum is reported at 64
// + 6 = 70. Bytes from 0x80 up are read as the code point of the same number: 0xff is shown as
// U+00FF, which is C3 BF in UTF-8, while 0x80 and 0xa0 are shown escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAddress,
    ::testing::Values(
        AddressCase{"lowercase", COUNTING, COUNTING, true},
        AddressCase{"uppercase", UPPER, COUNTING, true},
        AddressCase{"mixed_case",
                    "000102030405060708090A0b0C0d0e0f101112131415161718191a1b1c1d1e1F", COUNTING,
                    true},
        AddressCase{"checksummed", std::string(COUNTING) + COUNTING_CHECKSUM, COUNTING, true},
        AddressCase{"checksummed_upper", UPPER + "E528E957", COUNTING, true},
        AddressCase{"checksum_changed", std::string(COUNTING) + "e528e958", CHECKSUM, false},
        AddressCase{"checksum_all_zero", std::string(COUNTING) + "00000000", CHECKSUM, false},
        AddressCase{"bad_digit_in_checksum", std::string(COUNTING) + "e528e9z7",
                    "Invalid hex: Invalid character 'z' at position 70", false},
        AddressCase{"prefix_0x", std::string("0x") + COUNTING, LENGTH + "66", false},
        AddressCase{"empty", "", LENGTH + "0", false},
        AddressCase{"63_digits", std::string(COUNTING).substr(1), LENGTH + "63", false},
        AddressCase{"65_digits", std::string(COUNTING) + "0", LENGTH + "65", false},
        AddressCase{"70_digits", std::string(COUNTING) + "e528e9", LENGTH + "70", false},
        AddressCase{"length_checked_before_digits", std::string(63, 'z'), LENGTH + "63", false},
        AddressCase{"g_at_even_index", counting_with(10, "g"),
                    "Invalid hex: Invalid character 'g' at position 10", false},
        AddressCase{"both_digits_of_pair_bad", counting_with(10, "gh"),
                    "Invalid hex: Invalid character 'g' at position 10", false},
        AddressCase{"second_digit_of_pair_bad", counting_with(11, "x"),
                    "Invalid hex: Invalid character 'x' at position 11", false},
        AddressCase{"line_feed", counting_with(0, "\n"),
                    "Invalid hex: Invalid character '\\n' at position 0", false},
        AddressCase{"tab", counting_with(5, "\t"),
                    "Invalid hex: Invalid character '\\t' at position 5", false},
        AddressCase{"inner_space", counting_with(63, " "),
                    "Invalid hex: Invalid character ' ' at position 63", false},
        AddressCase{"quote", counting_with(2, "'"),
                    "Invalid hex: Invalid character '\\'' at position 2", false},
        AddressCase{"backslash", counting_with(2, "\\"),
                    "Invalid hex: Invalid character '\\\\' at position 2", false},
        AddressCase{"delete", counting_with(2, "\x7f"),
                    "Invalid hex: Invalid character '\\u{7f}' at position 2", false},
        AddressCase{"escape_control", counting_with(2, "\x1b"),
                    "Invalid hex: Invalid character '\\u{1b}' at position 2", false},
        // 63 ASCII digits and a two-byte character: 65 bytes.
        AddressCase{"non_ascii_changes_length", std::string(COUNTING).substr(1) + "\xc3\xa9",
                    LENGTH + "65", false},
        // 62 digits and "é" (C3 A9): 64 bytes; the first byte is read as U+00C3.
        AddressCase{"non_ascii_first_byte_named", std::string(COUNTING).substr(2) + "\xc3\xa9",
                    "Invalid hex: Invalid character '\xc3\x83' at position 62", false},
        AddressCase{"c1_control_byte", counting_with(4, "\x80"),
                    "Invalid hex: Invalid character '\\u{80}' at position 4", false},
        AddressCase{"no_break_space_byte", counting_with(4, "\xa0"),
                    "Invalid hex: Invalid character '\\u{a0}' at position 4", false},
        AddressCase{"latin1_letter_byte", counting_with(4, "\xff"),
                    "Invalid hex: Invalid character '\xc3\xbf' at position 4", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AddressText, ChecksummedFormRoundTrips) {
    const Result<Address> plain = parse_address(COUNTING);
    ASSERT_TRUE(plain);
    EXPECT_EQ(address_to_checksummed_text(*plain), std::string(COUNTING) + COUNTING_CHECKSUM);
    EXPECT_EQ(address_to_text(*plain).size(), 64u);
}

TEST(BuildSettings, DeveloperAddressIsChecksummedAndParses) {
    // A plain address of 64 digits would parse too, but has no checksum to catch a typo, so 72 is
    // required first.
    ASSERT_EQ(build_settings::DEV_ADDRESS.size(), 72u);
    const Result<Address> dev = parse_address(build_settings::DEV_ADDRESS);
    ASSERT_TRUE(dev) << dev.error().message();
    // The canonical text is lowercase, so the setting must have its first 64 digits in lowercase
    // as well.
    EXPECT_EQ(address_to_text(*dev), std::string(build_settings::DEV_ADDRESS.substr(0, 64)));
}

TEST(Hex, RoundTripsAndReportsOddLength) {
    // These values include a leading zero digit and bytes with the top bit set, which a signed
    // char would turn negative.
    const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff};
    EXPECT_EQ(to_hex(bytes), "007f80ff");
    auto decoded = decode_hex("007F80ff");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    EXPECT_FALSE(decode_hex("abc"));
}

}  // namespace
}  // namespace varnholt
