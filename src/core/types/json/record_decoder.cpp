/*
 * Fills C++ records from JSON events under the guidance of type tables, and settles on one error
 * when the input does not fit. Open containers are frames on a stack: next_slot asks the top frame
 * where the coming value goes, scalar or start handles it there, and end judges the closed frame
 * and reports to its parent through value_done. Errors wait in pending_ under their frame's depth
 * until that frame closes, so a repeated key can still replace a failed value. Skipped containers
 * get frames too, which keeps the stack in step with the input.
 */
#include "core/types/json/record_decoder.hpp"

#include <algorithm>

namespace varnholt::records {
namespace {

constexpr std::string_view FEWER_ELEMENTS = "fewer elements in array";
constexpr std::string_view BYTES32_EXPECTED = "an array of length 32";
constexpr std::string_view SEQUENCE_EXPECTED = "a sequence";
constexpr std::string_view TAGGED_EXPECTED = "string or map";

std::string_view expected_of(const ValueType& type) {
    switch (type.shape) {
        case Shape::U8:
            return "u8";
        case Shape::U64:
            return "u64";
        case Shape::Bytes32:
        case Shape::OptionalBytes32:
            return BYTES32_EXPECTED;
        case Shape::ByteString:
        case Shape::List:
            return SEQUENCE_EXPECTED;
        case Shape::Record:
            return type.record->expected;
        case Shape::Tagged:
            return TAGGED_EXPECTED;
    }
    return {};
}

// An unsigned integer where a number of `expected` was wanted.
MaybeError read_number(const JsonScalar& value, std::uint64_t limit, std::string_view expected,
                       std::uint64_t& out) {
    using Kind = JsonScalar::Kind;
    if (value.kind == Kind::Unsigned && value.unsigned_value <= limit) {
        out = value.unsigned_value;
        return std::nullopt;
    }
    // An integer out of range is an invalid value, any other kind an invalid type: for a u8, 300
    // and -1 give the first, 1.5 and "5" the second.
    if (value.kind == Kind::Unsigned || value.kind == Kind::Integer)
        return invalid_value(describe_scalar(value), expected);
    return invalid_type(describe_scalar(value), expected);
}

// Stores the scalar at the target or returns the reason it does not fit, in which case the target
// is left untouched. Shapes that need a container fall through to the type error at the end.
MaybeError scalar_into(const ValueType& type, void* target, const JsonScalar& value) {
    std::uint64_t number = 0;
    switch (type.shape) {
        case Shape::U8: {
            MaybeError error = read_number(value, 255, "u8", number);
            if (!error)
                *static_cast<std::uint8_t*>(target) = static_cast<std::uint8_t>(number);
            return error;
        }
        case Shape::U64: {
            MaybeError error = read_number(value, UINT64_MAX, "u64", number);
            if (!error)
                *static_cast<std::uint64_t*>(target) = number;
            return error;
        }
        case Shape::OptionalBytes32:
            if (value.kind == JsonScalar::Kind::Null) {
                static_cast<std::optional<Hash>*>(target)->reset();
                return std::nullopt;
            }
            break;
        case Shape::Tagged:
            if (value.kind == JsonScalar::Kind::String) {
                // A bare string has no room for a variant's content, so even a known tag fails; an
                // unknown one gets the list of tags in its message.
                for (const VariantType& variant : type.tagged->variants) {
                    if (variant.tag == value.text)
                        return invalid_type("unit variant", type.tagged->unit_expected);
                }
                return Error("unknown variant `" + std::string(value.text) + "`, expected " +
                             std::string(type.tagged->tag_list));
            }
            break;
        default:
            break;
    }
    return invalid_type(describe_scalar(value), expected_of(type));
}

}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
    return Error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error("invalid length " + std::to_string(length) + ", expected " +
                 std::string(expected));
}

Error missing_field(std::string_view key) {
    return Error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
    return Error("duplicate field `" + std::string(key) + "`");
}

// Finds the type and address for the next value; a null type means the value is to be skipped.
// Call it once per value, since it also counts elements and makes room for them.
RecordDecoder::Slot RecordDecoder::next_slot() {
    static constexpr ValueType U8_TYPE{Shape::U8};
    if (frames_.empty())
        return {root_, root_target_};
    Frame& top = frames_.back();
    if (top.type == nullptr)
        return {nullptr, nullptr};
    switch (top.type->shape) {
        case Shape::Bytes32: {
            // Counting goes on past the 32nd element, though nothing more is stored, so that
            // outcome_of can report the real length.
            const std::uint32_t index = top.count++;
            if (top.failed || index >= 32)
                return {nullptr, nullptr};
            return {&U8_TYPE, static_cast<std::uint8_t*>(top.target) + index};
        }
        case Shape::ByteString: {
            ++top.count;
            if (top.failed)
                return {nullptr, nullptr};
            // The address holds only until the vector grows again, so the byte must be stored
            // before the next slot is requested.
            return {&U8_TYPE, &static_cast<std::vector<std::uint8_t>*>(top.target)->emplace_back()};
        }
        case Shape::List:
            ++top.count;
            if (top.failed)
                return {nullptr, nullptr};
            return {top.type->list->element, top.type->list->element_target(top.target)};
        case Shape::Record: {
            const auto fields = top.type->record->fields;
            if (top.object) {
                // The key matched no field, so its value is passed over without an error.
                if (top.slot < 0)
                    return {nullptr, nullptr};
                const FieldType& field = fields[static_cast<std::size_t>(top.slot)];
                return {field.type, field.target(top.target)};
            }
            const std::uint32_t index = top.count++;
            if (top.failed || index >= fields.size())
                return {nullptr, nullptr};
            return {fields[index].type, fields[index].target(top.target)};
        }
        case Shape::Tagged:
            if (top.failed || top.slot < 0)
                return {nullptr, nullptr};
            return {top.type->tagged->variants[static_cast<std::size_t>(top.slot)].content,
                    top.content};
        // Numbers open no frame, and start turns an optional hash's frame into a Bytes32 one, so
        // neither has a case above.
        default:
            return {nullptr, nullptr};
    }
}

void RecordDecoder::scalar(const JsonScalar& value) {
    const Slot slot = next_slot();
    // Skipped values report nothing; value_done reads its parent's type and relies on that.
    if (slot.type == nullptr)
        return;
    value_done(scalar_into(*slot.type, slot.target, value));
}

// Reports a number too large for a byte in the words scalar_into uses: 300 gives "invalid value:
// integer `300`, expected u8". It does not call next_slot, so counting the element is left to the
// caller.
void RecordDecoder::element_failed(std::uint64_t value) {
    value_done(invalid_value(describe_scalar(JsonScalar::of_unsigned(value)), "u8"));
}

void RecordDecoder::start(bool object) {
    const Slot slot = next_slot();
    Frame frame{slot.type, slot.target};
    frame.object = object;
    if (slot.type == nullptr) {
        frames_.push_back(std::move(frame));
        return;
    }
    const std::string_view found = object ? "map" : "sequence";
    MaybeError mismatch;
    switch (slot.type->shape) {
        case Shape::U8:
        case Shape::U64:
            mismatch = invalid_type(found, expected_of(*slot.type));
            break;
        case Shape::OptionalBytes32:
        case Shape::Bytes32:
            if (object) {
                mismatch = invalid_type(found, BYTES32_EXPECTED);
            } else if (slot.type->shape == Shape::OptionalBytes32) {
                static constexpr ValueType BYTES32_TYPE{Shape::Bytes32};
                auto& optional = *static_cast<std::optional<Hash>*>(slot.target);
                // The hash is created inside the optional first, and the frame then goes on as a
                // plain Bytes32, so filling and length checks are shared with required hashes.
                frame.type = &BYTES32_TYPE;
                frame.target = optional.emplace().data();
            } else {
                frame.target = static_cast<Hash*>(slot.target)->data();
            }
            break;
        case Shape::ByteString:
            // Clearing matters when a key is repeated: the second array would otherwise be
            // appended to the first.
            if (object)
                mismatch = invalid_type(found, SEQUENCE_EXPECTED);
            else
                static_cast<std::vector<std::uint8_t>*>(slot.target)->clear();
            break;
        case Shape::List:
            if (object)
                mismatch = invalid_type(found, SEQUENCE_EXPECTED);
            else
                slot.type->list->begin(slot.target);
            break;
        case Shape::Record:
            // A record may come as an array only if its table has wording for a wrong length.
            if (!object && slot.type->record->length_expected.empty())
                mismatch = invalid_type(found, slot.type->record->expected);
            else
                slot.type->record->reset(slot.target);
            break;
        case Shape::Tagged:
            if (!object)
                mismatch = invalid_type(found, TAGGED_EXPECTED);
            break;
    }
    if (mismatch) {
        // Settled at once; what the container holds is only passed over.
        value_done(std::move(mismatch));
        // Pushed after value_done, which takes the top frame for the parent; the matching end pops
        // this one.
        frames_.push_back(Frame{nullptr, nullptr});
        return;
    }
    frames_.push_back(std::move(frame));
}

void RecordDecoder::key(std::string_view key) {
    Frame& top = frames_.back();
    if (top.type == nullptr)
        return;
    const std::size_t depth = frames_.size();
    if (top.type->shape == Shape::Record) {
        top.slot = -1;
        const auto fields = top.type->record->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) {
                // A repeated key: the earlier value and its error are dropped.
                top.slot = static_cast<std::int32_t>(i);
                top.present |= FieldBits{1} << i;
                forget(depth, top.slot);
                break;
            }
        }
        return;
    }
    // A tagged value in map form: one key, the tag, whose value is the content.
    const auto variants = top.type->tagged->variants;
    // For a tagged value count is the number of keys, and only the first one selects the variant.
    if (top.count++ == 0) {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (variants[i].tag == key) {
                top.slot = static_cast<std::int32_t>(i);
                top.content = variants[i].emplace(top.target);
                return;
            }
        }
        top.unknown_tag = std::string(key);
        return;
    }
    if (top.failed)
        return;
    const std::string_view first =
        top.slot >= 0 ? variants[static_cast<std::size_t>(top.slot)].tag : top.unknown_tag;
    // The same tag may come again, and its last content wins; a different tag spoils the whole
    // value.
    if (key != first) {
        top.failed = true;  // a map of several keys names no single variant
        return;
    }
    if (top.slot >= 0) {
        // Errors of a tagged value's content are filed under slot 0, so this drops the earlier
        // content's error before a fresh one is emplaced.
        forget(depth, 0);
        top.content = variants[static_cast<std::size_t>(top.slot)].emplace(top.target);
    }
}

void RecordDecoder::end() {
    Frame frame = std::move(frames_.back());
    // Taken before the pop, so it equals the depth under which value_done filed this frame's
    // errors.
    const std::size_t depth = frames_.size();
    if (frame.type == nullptr) {
        frames_.pop_back();
        return;
    }
    // A failed part outranks faults of the whole: a 33-element hash with a bad byte reports the
    // byte, not the length.
    MaybeError outcome = take_errors(depth, frame);
    if (!outcome)
        outcome = outcome_of(frame);
    // The pop must come before value_done, so that the parent is on top.
    frames_.pop_back();
    value_done(std::move(outcome));
}

// What a frame's value comes to when no element or field of it failed.
MaybeError RecordDecoder::outcome_of(Frame& frame) {
    switch (frame.type->shape) {
        case Shape::Bytes32:
            // 31 elements give "invalid length 31, expected an array of length 32", while 33 give
            // "invalid length 33, expected fewer elements in array".
            if (frame.count < 32)
                return invalid_length(frame.count, BYTES32_EXPECTED);
            if (frame.count > 32)
                return invalid_length(frame.count, FEWER_ELEMENTS);
            return std::nullopt;
        case Shape::List:
            return frame.type->list->check ? frame.type->list->check(frame.target) : std::nullopt;
        case Shape::Record: {
            const RecordType& record = *frame.type->record;
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                if (!record.fields[i].required)
                    continue;
                if (frame.object && (frame.present & (FieldBits{1} << i)) == 0)
                    return missing_field(record.fields[i].key);
                // With three required fields and an array of two, index 2 is the first one lacking
                // and is reported as length 2.
                if (!frame.object && i >= frame.count)
                    return invalid_length(i, record.length_expected);
            }
            if (!frame.object && frame.count > record.fields.size())
                return invalid_length(frame.count, FEWER_ELEMENTS);
            // Runs only once the required fields are known to be there.
            return record.check ? record.check(frame.target) : std::nullopt;
        }
        case Shape::Tagged:
            if (frame.failed || frame.count == 0)
                return invalid_value("map", "map with a single key");
            if (frame.slot < 0) {
                return Error("unknown variant `" + frame.unknown_tag + "`, expected " +
                             std::string(frame.type->tagged->tag_list));
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// A finished value, reported to the frame that holds it (or as the result).
void RecordDecoder::value_done(MaybeError outcome) {
    // No frame is left, so this was the root value and its outcome is the decoder's result.
    if (frames_.empty()) {
        error_ = std::move(outcome);
        settled_ = true;
        return;
    }
    Frame& parent = frames_.back();
    const std::size_t depth = frames_.size();
    if (outcome) {
        if (parent.type->shape == Shape::Record && parent.object) {
            // A record in object form reads on after a failure, so several fields can have errors
            // waiting, but at most one for each field.
            forget(depth, parent.slot);
            pending_.push_back(PendingError{depth, parent.slot, std::move(*outcome)});
        } else if (parent.type->shape == Shape::Tagged) {
            pending_.push_back(PendingError{depth, 0, std::move(*outcome)});
        } else {
            // Sequences and records in array form stop at their first error.
            parent.failed = true;
            pending_.push_back(PendingError{depth, 0, std::move(*outcome)});
        }
        return;
    }
    // Only elements that were read without error get this far.
    if (parent.type->shape == Shape::List)
        parent.type->list->element_done(parent.target);
}

void RecordDecoder::forget(std::size_t depth, std::int32_t slot) {
    std::erase_if(pending_,
                  [&](const PendingError& p) { return p.depth == depth && p.slot == slot; });
}

// The error that settles a frame's value, if one of its parts failed: for a
// record in object form, that of the field first in ascending key order.
MaybeError RecordDecoder::take_errors(std::size_t depth, const Frame& frame) {
    MaybeError chosen;
    std::string_view chosen_key;
    // Without keys the comparison below is between empty strings, so the first error filed stays.
    // With keys, a failed "salt" replaces an earlier failed "value".
    const bool by_key = frame.type->shape == Shape::Record && frame.object;
    for (PendingError& pending : pending_) {
        if (pending.depth != depth)
            continue;
        const std::string_view key =
            by_key ? frame.type->record->fields[static_cast<std::size_t>(pending.slot)].key
                   : std::string_view();
        if (!chosen || key < chosen_key) {
            chosen = std::move(pending.error);
            chosen_key = key;
        }
    }
    // Clears this depth for the next container opened at it, which would otherwise inherit these
    // errors.
    std::erase_if(pending_, [&](const PendingError& p) { return p.depth == depth; });
    // A tagged value of several keys fails as such, whatever its content did.
    if (frame.type->shape == Shape::Tagged && (frame.failed || frame.count == 0))
        return std::nullopt;
    return chosen;
}

}  // namespace varnholt::records
