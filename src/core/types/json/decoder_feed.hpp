#pragma once

// A record decoder fed with the events of a JSON reader that runs over a
// BlockCursor. Most of a large reply is byte values, so a byte array's
// numbers are taken straight from the block wherever they can be, and the
// reader sees only the last number of each run.

#include <cstdint>
#include <string_view>

#include "core/types/json/json_scalar.hpp"
#include "core/types/json/record_decoder.hpp"
#include "core/types/json/source_reader.hpp"

namespace varnholt {

class DecoderFeed {
  public:
    DecoderFeed(BlockCursor& cursor, records::RecordDecoder& decoder)
        : cursor_(cursor), decoder_(decoder) {}

    void scalar(const JsonScalar& value) {
        if (value.kind != JsonScalar::Kind::Unsigned) {
            decoder_.scalar(value);
            return;
        }
        decoder_.unsigned_number(value.unsigned_value);
        // A run cut by a block's end, or by a number it does not take, goes
        // on from here.
        if (decoder_.in_byte_array() && cursor_.follows_comma())
            take_run();
    }
    void open(bool object) {
        decoder_.start(object);
        if (!object && decoder_.in_byte_array())
            take_run();
    }
    void key(std::string_view key) { decoder_.key(key); }
    void close() { decoder_.end(); }

  private:
    void take_run() {
        cursor_.take_number_run([this](std::uint32_t n) { decoder_.unsigned_number(n); });
    }

    BlockCursor& cursor_;
    records::RecordDecoder& decoder_;
};

}  // namespace varnholt
