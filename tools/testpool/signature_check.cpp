/*
 * Decodes a hex public key and judges a detached Ed25519 signature over a miner address. Malformed
 * keys come back as errors with a reason, whereas signature trouble is folded into one of three
 * states that callers can turn into log or reply text. Nothing is kept between calls.
 */
#include "testpool/signature_check.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/types/hex.hpp"

namespace varnholt::testpool {
namespace {

// The domain keeps a signature over an address from being replayed as a
// signature over anything else made with the same key.
constexpr std::string_view SIGNED_DOMAIN = "varnholt_miner_v2";
constexpr std::size_t SIGNATURE_HEX_DIGITS = 2 * crypto_sign_BYTES;

}  // namespace

std::string_view sig_status_text(SigStatus status) {
    switch (status) {
        case SigStatus::Valid:
            return "valid";
        case SigStatus::Invalid:
            return "invalid";
        case SigStatus::Empty:
            return "empty";
    }
    return "invalid";
}

Result<PublicKey> parse_public_key(std::string_view text) {
    if (text.size() != 2 * crypto_sign_PUBLICKEYBYTES)
        return Error("a public key must be 64 hex digits, got " + std::to_string(text.size()));
    Result<std::vector<std::uint8_t>> bytes = decode_hex(text);
    if (!bytes)
        return bytes.error().wrapped_in("a public key must be 64 hex digits");
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

SigStatus check_signature(const PublicKey& key, const Address& address, std::string_view sig_hex) {
    if (sig_hex.empty())
        return SigStatus::Empty;
    // The verify call takes no signature length and reads 64 bytes, so the 128-digit check must
    // come before it.
    if (sig_hex.size() != SIGNATURE_HEX_DIGITS)
        return SigStatus::Invalid;
    Result<std::vector<std::uint8_t>> signature = decode_hex(sig_hex);
    if (!signature)
        return SigStatus::Invalid;

    // The message is 17 characters of domain text, without a terminating zero, then 32 address
    // bytes: 49 bytes in all, which a signer has to reproduce exactly.
    std::vector<std::uint8_t> message(SIGNED_DOMAIN.begin(), SIGNED_DOMAIN.end());
    message.insert(message.end(), address.bytes.begin(), address.bytes.end());
    const int verdict =
        crypto_sign_verify_detached(signature->data(), message.data(), message.size(), key.data());
    return verdict == 0 ? SigStatus::Valid : SigStatus::Invalid;
}

}  // namespace varnholt::testpool
