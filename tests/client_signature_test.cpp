/*
 * Checks the Ed25519 signature that the miner attaches for its payout address. The primitives are
 * first held to published vectors, then client_signature is verified with libsodium over a message
 * rebuilt here byte by byte. A table of address spellings finally shows which texts sign like the
 * canonical one and which give an empty signature. The fixture initialises libsodium before the
 * tests of each suite run.
 */
#include "main/pool_client/client_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/types/hex.hpp"
#include "varnholt/signing_public_key.hpp"

namespace varnholt {
namespace {

const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

// Decodes hex, with "-" standing for the empty message of the first vector. ASSERT cannot be used
// in a function that returns a value, so bad hex records a failure and yields an empty vector.
std::vector<std::uint8_t> bytes_of(std::string_view hex_text) {
    if (hex_text == "-")
        return {};
    auto bytes = decode_hex(hex_text);
    EXPECT_TRUE(bytes) << hex_text;
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

class ClientSignature : public ::testing::Test {
  protected:
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
    // suite derived from this fixture runs it again and gets 1, hence the check for at least 0.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

struct Rfc8032Vector {
    std::string seed, public_key, message, signature;
};

// RFC 8032 section 7.1, TEST 1, TEST 2 and TEST 3.
std::vector<Rfc8032Vector> rfc8032_vectors() {
    return {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "-",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e397"
         "01cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f361"
         "3d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76"
         "0984dc6594a7c15e9716ed28dc027beceea1ec40a"}};
}

TEST_F(ClientSignature, SigningReproducesRfc8032Vectors) {
    for (const Rfc8032Vector& vector : rfc8032_vectors()) {
        const std::vector<std::uint8_t> seed = bytes_of(vector.seed);
        // Must stop the test on a mismatch, because building the fixed-size span below from fewer
        // than 32 bytes is undefined behaviour.
        ASSERT_EQ(seed.size(), 32u);
        const std::span<const std::uint8_t, 32> seed_span(seed.data(), 32);
        EXPECT_EQ(to_hex(ed25519_public_key(seed_span)), vector.public_key);
        EXPECT_EQ(to_hex(ed25519_sign(seed_span, bytes_of(vector.message))), vector.signature)
            << vector.seed;
    }
}

TEST_F(ClientSignature, VerifiesOverExactlyTheDomainAndTheAddressBytes) {
    const std::string sig = client_signature(ADDRESS);
    // An Ed25519 signature has 64 bytes, which makes 128 hex digits. The next check also rejects
    // upper-case digits.
    ASSERT_EQ(sig.size(), 128u);
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::vector<std::uint8_t> signature = bytes_of(sig);

    // The signed message is the domain bytes followed by the decoded address, not its hex text.
    // With 32 address bytes, the total of 49 leaves 17 for the domain, so a terminating NUL
    // counted by mistake would show up.
    std::vector<std::uint8_t> message(SIG_DOMAIN.begin(), SIG_DOMAIN.end());
    const std::vector<std::uint8_t> address = bytes_of(ADDRESS);
    message.insert(message.end(), address.begin(), address.end());
    ASSERT_EQ(message.size(), 49u);

    // The key the test pool checks with is the one derived from the build's seed.
    const std::vector<std::uint8_t> public_key = bytes_of(build_settings::SIGNING_PUBLIC_KEY_HEX);
    // Ties the key derived at run time to the build's constant, so the verification below speaks
    // for both.
    EXPECT_EQ(to_hex(signing_public_key()), build_settings::SIGNING_PUBLIC_KEY_HEX);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                          public_key.data()),
              0);
    // One byte more or less is another message.
    message.push_back(0);
    EXPECT_NE(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                          public_key.data()),
              0);
    EXPECT_EQ(client_signature(ADDRESS), sig) << "signatures are deterministic";
}

// One spelling of an address, and whether it should sign exactly like ADDRESS.
struct SignatureTextCase {
    const char* name;
    std::string address_text;
    bool signs_like_canonical;  // false: empty sig
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const SignatureTextCase& c, std::ostream* os) {
    *os << c.name;
}

// Derives from ClientSignature to inherit the libsodium set-up, and adds the table's parameter.
class SignatureText : public ClientSignature,
                      public ::testing::WithParamInterface<SignatureTextCase> {};

TEST_P(SignatureText, SignsLikeTheCanonicalTextOrGivesEmpty) {
    const SignatureTextCase& c = GetParam();
    const std::string sig = client_signature(c.address_text);
    // Comparing with the signature of ADDRESS is enough here, as the test above already verifies
    // that one cryptographically.
    if (c.signs_like_canonical)
        EXPECT_EQ(sig, client_signature(ADDRESS));
    else
        EXPECT_EQ(sig, "");
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// The three Unicode spaces take 2, 3 and 3 bytes in UTF-8, so trimming has to recognise whole
// characters. The 72-digit case is valid hex but decodes to 36 bytes, and the checksummed form is
// refused rather than shortened.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureText,
    ::testing::Values(
        SignatureTextCase{"surrounding_spaces", "  " + ADDRESS + " ", true},
        SignatureTextCase{"trailing_newline", ADDRESS + "\n", true},
        SignatureTextCase{"unicode_spaces", "\u00a0\u3000" + ADDRESS + "\u2029", true},
        SignatureTextCase{"upper_case", upper(ADDRESS), true},
        SignatureTextCase{"checksummed_72_digits", ADDRESS + "c8ad2e1e", false},
        SignatureTextCase{"one_non_hex_character", ADDRESS.substr(0, 63) + "g", false},
        SignatureTextCase{"63_digits", ADDRESS.substr(0, 63), false},
        SignatureTextCase{"empty", "", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnholt
