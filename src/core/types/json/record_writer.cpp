/*
 * Writes a value as compact JSON by walking its type description and appending to the caller's
 * string. append_value switches on the shape: numbers, bytes and null are written at once, while
 * records, tagged values and lists come back to append_value for their parts, so the recursion
 * goes as deep as the data nests. Values travel as untyped pointers, so each cast relies on the
 * description naming the type that is really there.
 */
#include "core/types/json/record_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types/hash.hpp"

namespace varnholt::records {
namespace {

// "0" to "255", each with its length, so that a byte is one small copy.
struct ByteText {
    std::array<char, 3> digits;
    std::uint8_t length;
};
// The divisions pick out decimal digits: for 207, 207 / 100 is 2, 207 / 10 % 10 is 0 and 207 % 10
// is 7. Unused places hold 0 and are kept out of the output by `length`.
constexpr std::array<ByteText, 256> make_byte_texts() {
    std::array<ByteText, 256> texts{};
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) {
        ByteText& text = texts[static_cast<std::size_t>(byte)];
        if (byte >= 100) {
            text.digits = {char('0' + byte / 100), char('0' + byte / 10 % 10),
                           char('0' + byte % 10)};
            text.length = 3;
        } else if (byte >= 10) {
            text.digits = {char('0' + byte / 10), char('0' + byte % 10), 0};
            text.length = 2;
        } else {
            text.digits = {char('0' + byte), 0, 0};
            text.length = 1;
        }
    }
    return texts;
}
constexpr std::array<ByteText, 256> BYTE_TEXTS = make_byte_texts();

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        const ByteText& text = BYTE_TEXTS[bytes[i]];
        // The digits have no terminating zero, so the length has to be passed along.
        out.append(text.digits.data(), text.length);
    }
    out.push_back(']');
}

void append_u64(std::string& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so std::to_chars cannot run
    // out of room and its error code needs no look.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_record(std::string& out, const RecordType& record, const void* value) {
    // The tables give a field's place through a mutable record, for the
    // reader's sake; the writer only reads what it points to.
    void* record_value = const_cast<void*>(value);
    out.push_back('{');
    bool first = true;
    // `key_order` holds indices into `fields`, so the written order is free of the table's own: an
    // order of 2, 0, 1 writes fields[2] first.
    for (const std::uint8_t index : record.key_order) {
        const FieldType& field = record.fields[index];
        append_key(out, field.key, first);
        append_value(out, *field.type, field.target(record_value));
        first = false;
    }
    out.push_back('}');
}

void append_tagged(std::string& out, const TaggedType& tagged, const void* value) {
    // `held` gives the index of the variant the value holds now; it is used unchecked, so it must
    // lie within `variants`.
    const VariantType& variant = tagged.variants[tagged.held(value)];
    out.append("{\"");
    out.append(variant.tag);
    out.append("\":");
    append_value(out, *variant.content, variant.content_of(value));
    out.push_back('}');
}

void append_list(std::string& out, const ListType& list, const void* value) {
    out.push_back('[');
    const std::size_t size = list.size(value);
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0)
            out.push_back(',');
        append_value(out, *list.element, list.element_at(value, i));
    }
    out.push_back(']');
}

}  // namespace

void append_key(std::string& out, std::string_view key, bool first) {
    out.append(first ? "\"" : ",\"");
    // Keys are copied without escaping, as are the tags in append_tagged, so neither may contain a
    // quote, a backslash or a control character.
    out.append(key);
    out.append("\":");
}

void append_value(std::string& out, const ValueType& type, const void* value) {
    switch (type.shape) {
        case Shape::U8:
            append_u64(out, *static_cast<const std::uint8_t*>(value));
            return;
        case Shape::U64:
            append_u64(out, *static_cast<const std::uint64_t*>(value));
            return;
        case Shape::Bytes32:
            append_bytes(out, *static_cast<const Hash*>(value));
            return;
        case Shape::OptionalBytes32:
            // The condition binds the optional and tests whether it holds a hash. An empty one
            // still needs a value after its key, hence the null.
            if (const auto& hash = *static_cast<const std::optional<Hash>*>(value))
                append_bytes(out, *hash);
            else
                out.append("null");
            return;
        case Shape::ByteString:
            append_bytes(out, *static_cast<const std::vector<std::uint8_t>*>(value));
            return;
        case Shape::Record:
            append_record(out, *type.record, value);
            return;
        case Shape::Tagged:
            append_tagged(out, *type.tagged, value);
            return;
        case Shape::List:
            append_list(out, *type.list, value);
            return;
    }
}

}  // namespace varnholt::records
