#pragma once

// Decodes typed records straight from a JSON reader's events: no generic tree
// is built, and a byte array fills its record as its numbers stream past.
// What a record looks like is described by constant tables (record_schema,
// record_types), the decoder only walks them. Errors are the same texts, found in the same
// order, as a reader that first built the whole value would give: a record
// in object form judges its fields in ascending key order and a repeated key
// keeps its later value, so an error is only settled when its value ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/hash.hpp"
#include "core/types/json/json_scalar.hpp"
#include "core/types/json/record_schema.hpp"

namespace varnholt::records {

// One value, from its first event to its last.
class RecordDecoder {
  public:
    RecordDecoder(const ValueType& root, void* target) : root_(&root), root_target_(target) {}

    void scalar(const JsonScalar& value);
    // The hot path: most of a large reply is byte values.
    void unsigned_number(std::uint64_t value) {
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.type != nullptr && top.type->shape == Shape::Bytes32) {
                const std::uint32_t index = top.count++;
                if (!top.failed && index < 32) {
                    if (value <= 255)
                        static_cast<std::uint8_t*>(top.target)[index] =
                            static_cast<std::uint8_t>(value);
                    else
                        element_failed(value);
                }
                return;
            }
            if (top.type != nullptr && top.type->shape == Shape::ByteString) {
                ++top.count;
                if (!top.failed) {
                    if (value <= 255)
                        static_cast<std::vector<std::uint8_t>*>(top.target)
                            ->push_back(static_cast<std::uint8_t>(value));
                    else
                        element_failed(value);
                }
                return;
            }
        }
        scalar(JsonScalar::of_unsigned(value));
    }
    void start(bool object);
    // The value being read is a byte array whose numbers may come next.
    [[nodiscard]] bool in_byte_array() const {
        return !frames_.empty() && frames_.back().type != nullptr &&
               (frames_.back().type->shape == Shape::Bytes32 ||
                frames_.back().type->shape == Shape::ByteString);
    }
    void key(std::string_view key);
    void end();

    // The value has ended; its error, if any, is error().
    [[nodiscard]] bool finished() const { return settled_ && frames_.empty(); }
    [[nodiscard]] const MaybeError& error() const { return error_; }

  private:
    struct Frame {
        Frame(const ValueType* type_, void* target_) : type(type_), target(target_) {}
        const ValueType* type;  // null: a value that is only passed over
        void* target;
        std::uint32_t count = 0;  // elements, or (tagged) keys, so far
        std::int32_t slot = -1;   // the current key's field, or the tag's variant
        FieldBits present = 0;    // fields met, one bit each
        bool object = false;
        bool failed = false;      // settled: the rest of the value is passed over
        void* content = nullptr;  // a tagged value's content
        std::string unknown_tag;
    };
    struct PendingError {
        std::size_t depth;
        std::int32_t slot;
        Error error;
    };
    struct Slot {
        const ValueType* type;
        void* target;
    };

    Slot next_slot();
    void value_done(MaybeError outcome);
    void element_failed(std::uint64_t value);
    MaybeError outcome_of(Frame& frame);
    void forget(std::size_t depth, std::int32_t slot);
    MaybeError take_errors(std::size_t depth, const Frame& frame);

    const ValueType* root_;
    void* root_target_;
    std::vector<Frame> frames_;
    std::vector<PendingError> pending_;
    MaybeError error_;
    bool settled_ = false;
};

// The message parts shared with the other readers.
[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);

}  // namespace varnholt::records
