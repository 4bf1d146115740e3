#include "main/pool_client/client_signature.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/text/white_space.hpp"
#include "core/types/hex.hpp"
#include "main/pool_client/signing_seed.hpp"

namespace varnholt {
namespace {

// A secret that is wiped on every way out of its scope.
template <std::size_t N>
struct WipedBytes {
    std::array<std::uint8_t, N> bytes{};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    // Unlike a plain memset on a dying object, sodium_memzero is not optimised away.
    ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<SignedMessage> signed_message(std::string_view address_text) {
    const std::string_view trimmed = trim_white_space(address_text);
    // 64 digits give 32 bytes, exactly the room behind the 17-byte domain (17 + 32 = 49); another
    // length would leave a gap or overrun the array.
    if (trimmed.size() != 64)
        return std::nullopt;
    auto address = decode_hex(trimmed);
    if (!address)
        return std::nullopt;
    SignedMessage message{};
    std::copy(SIG_DOMAIN.begin(), SIG_DOMAIN.end(), message.begin());
    std::copy(address->begin(), address->end(), message.begin() + SIG_DOMAIN.size());
    return message;
}

Signature ed25519_sign(std::span<const std::uint8_t, 32> seed,
                       std::span<const std::uint8_t> message) {
    PublicKey public_key{};
    // libsodium's secret key is the seed followed by the public key; it wipes
    // the expanded scalar and nonce prefix itself, the copy here is ours.
    WipedBytes<crypto_sign_SECRETKEYBYTES> secret_key;
    crypto_sign_seed_keypair(public_key.data(), secret_key.bytes.data(), seed.data());
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_key.bytes.data());
    return signature;
}

PublicKey ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
    PublicKey public_key{};
    WipedBytes<crypto_sign_SECRETKEYBYTES> secret_key;
    crypto_sign_seed_keypair(public_key.data(), secret_key.bytes.data(), seed.data());
    return public_key;
}

std::string client_signature(std::string_view address_text) {
    const std::optional<SignedMessage> message = signed_message(address_text);
    // A malformed address leaves here, before the seed is copied out.
    if (!message)
        return {};
    WipedBytes<SIGNING_SEED_BYTES> seed;
    copy_signing_seed(seed.bytes);
    return to_hex(ed25519_sign(seed.bytes, *message));
}

PublicKey signing_public_key() {
    WipedBytes<SIGNING_SEED_BYTES> seed;
    copy_signing_seed(seed.bytes);
    return ed25519_public_key(seed.bytes);
}

}  // namespace varnholt
