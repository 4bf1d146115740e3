/*
 * Builds a repeatable test batch from a height and a target. A small helper hashes a text label
 * together with the height, and make_batch() fills the records from such values, mixed with fixed
 * numbers chosen per field. The same arguments therefore give the same batch, with no random
 * source or stored state.
 */
#include "testpool/batch_maker.hpp"

#include <string_view>

#include "blake3.h"

namespace varnholt::testpool {
namespace {

// Fixed epoch plus the height: a plausible time that still differs per height.
constexpr std::uint64_t BASE_TIMESTAMP = 1'700'000'000;

class Deriver {
  public:
    explicit Deriver(std::uint64_t height) : height_(height) {}

    // Hashes the label followed by the height as eight bytes, lowest first, whatever the host's
    // byte order: height 258 gives 2, 1 and six zeros. Fields need different labels to get
    // different values.
    Hash hash(std::string_view label) const {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, label.data(), label.size());
        std::uint8_t height_bytes[8];
        for (int i = 0; i < 8; ++i)
            height_bytes[i] = static_cast<std::uint8_t>(height_ >> (8 * i));
        blake3_hasher_update(&hasher, height_bytes, sizeof height_bytes);
        Hash out;
        blake3_hasher_finalize(&hasher, out.data(), out.size());
        return out;
    }

    // Stretches one hash to any length by repeating it, adding the number of the repetition to
    // each byte modulo 256. With a 32-byte hash, byte 40 is seed[8] + 1.
    Bytes bytes(std::string_view label, std::size_t count) const {
        const Hash seed = hash(label);
        Bytes out(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(seed[i % seed.size()] + i / seed.size());
        return out;
    }

  private:
    std::uint64_t height_;
};

}  // namespace

Batch make_batch(std::uint64_t height, const Hash& block_target) {
    const Deriver d(height);
    const InputReveal plain_input{Script{d.bytes("plain predicate", 5)}, 1'000 + height,
                                  d.hash("plain input salt"), std::nullopt};
    const InputReveal hidden_input{Script{d.bytes("hidden predicate", 40)}, 0,
                                   d.hash("hidden input salt"), d.hash("hidden commitment")};

    // Edge values sit beside ordinary ones: the largest 64-bit amount, an empty witness item, an
    // input without witnesses and a payload of the maximum size. The consolidate record below has
    // the opposite payload, an empty one.
    const Reveal reveal{
        {plain_input, hidden_input},
        {ScriptInputs{{d.bytes("signature", 64), Bytes{}}}, ScriptInputs{}},
        {Standard{d.hash("standard address"), 18'446'744'073'709'551'615u, d.hash("standard salt")},
         Confidential{d.hash("confidential address"), d.hash("confidential commitment"),
                      d.hash("confidential salt")},
         DataBurn{d.bytes("burn payload", MAX_DATABURN_PAYLOAD), 7}},
        d.hash("reveal salt")};
    const Consolidate consolidate{
        {plain_input},
        ScriptInputs{{d.bytes("consolidate witness", 3)}},
        {Standard{d.hash("merged address"), 999, d.hash("merged salt")}, DataBurn{Bytes{}, 0}},
        d.hash("consolidate salt")};

    Batch batch;
    // The links to earlier records are derived from this height as well; no previous batch is
    // consulted.
    batch.prev_varnholt = d.hash("prev varnholt");
    batch.transactions = {Commit{d.hash("commit"), height}, reveal, consolidate,
                          Commit{d.hash("second commit"), 0}};
    batch.coinbase = {CoinbaseOutput{d.hash("pool payout"), 5'000'000'000, d.hash("payout salt")},
                      CoinbaseOutput{d.hash("fee payout"), 0, d.hash("fee salt")}};
    batch.timestamp = BASE_TIMESTAMP + height;
    batch.target = block_target;
    batch.state_root = d.hash("state root");
    batch.prev_header_hash = d.hash("prev header");
    return batch;
}

}  // namespace varnholt::testpool
