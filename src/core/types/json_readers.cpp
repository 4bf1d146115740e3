/*
 * Decodes parts of a JSON tree into the caller's variables and words the errors. Reading stops at
 * the first failure, so an output may be partly written when an error comes back. Records are
 * driven by a table of Field entries whose callbacks read the values; one table serves both
 * objects, matched by key, and arrays, matched by position. split_tagged only finds the tag and
 * points at the content, which is left for a further call such as read_struct_variant.
 */
#include "core/types/json_readers.hpp"

#include "core/types/json_value_names.hpp"

namespace varnholt::json_read {
namespace {

// A byte value inside an array: the u64 rules with "u8" expected and a range check.
MaybeError read_u8(const Json& value, std::uint8_t& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The range is checked before narrowing, since 256 would otherwise turn into 0.
        if (number > 255)
            return invalid_value(describe(value), "u8");
        out = static_cast<std::uint8_t>(number);
        return std::nullopt;
    }
    // is_number_integer() is true for unsigned numbers as well, so this test must come second. In
    // parsed text what remains is negative: -1 is an invalid value, while 1.5 goes on to be an
    // invalid type.
    if (value.is_number_integer())
        return invalid_value(describe(value), "u8");
    return invalid_type(describe(value), "u8");
}

std::string tag_list(std::span<const std::string_view> tags) {
    auto quoted = [](std::string_view tag) {
        std::string text;
        text.reserve(tag.size() + 2);
        text.push_back('`');
        text.append(tag);
        text.push_back('`');
        return text;
    };
    // One tag reads `A`, two read `A` or `B`, and three read one of `A`, `B`, `C`.
    if (tags.size() == 1)
        return quoted(tags[0]);
    if (tags.size() == 2)
        return quoted(tags[0]) + " or " + quoted(tags[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += quoted(tags[i]);
    }
    return list;
}

MaybeError read_object_fields(const Json& object, std::span<const Field> fields) {
    std::vector<bool> present(fields.size(), false);
    // The tree's objects are ordered by key, so fields are met in ascending
    // key order and never twice.
    for (const auto& [key, field_value] : object.items()) {
        // A key that matches no field runs through this loop without effect, so unknown keys are
        // ignored.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key)
                continue;
            if (MaybeError error = fields[i].read(field_value))
                return error;
            present[i] = true;
            break;
        }
    }
    // Missing fields are looked for only after the values present have been read, so a bad value
    // is reported ahead of a missing field. Among several missing ones, the first in table order
    // is named.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!present[i] && fields[i].required)
            return missing_field(fields[i].key);
    }
    return std::nullopt;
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

std::string describe(const Json& value) {
    return describe_json_value(value);
}

MaybeError read_u64(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return std::nullopt;
    }
    if (value.is_number_integer())
        return invalid_value(describe(value), "u64");
    // An integer too big for 64 bits also lands here, because the parser stores it as a floating
    // point number.
    return invalid_type(describe(value), "u64");
}

MaybeError read_bytes32(const Json& value, Hash& out) {
    if (!value.is_array())
        return invalid_type(describe(value), "an array of length 32");
    const std::size_t length = value.size();
    // Elements are read in order before the length is judged.
    for (std::size_t i = 0; i < length && i < out.size(); ++i) {
        if (MaybeError error = read_u8(value[i], out[i]))
            return error;
    }
    if (length < out.size())
        return invalid_length(length, "an array of length 32");
    if (length > out.size())
        return invalid_length(length, "fewer elements in array");
    return std::nullopt;
}

MaybeError read_byte_string(const Json& value, Bytes& out) {
    if (!value.is_array())
        return invalid_type(describe(value), "a sequence");
    // Sized up front so that the writes by index below stay in range. An empty array gives an
    // empty result.
    out.resize(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
        if (MaybeError error = read_u8(element, out[i++]))
            return error;
    }
    return std::nullopt;
}

MaybeError read_text(const Json& value, std::string& out) {
    if (!value.is_string())
        return invalid_type(describe(value), "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

MaybeError read_record(const Json& value, RecordName record, std::span<const Field> fields) {
    if (value.is_object())
        return read_object_fields(value, fields);
    if (!value.is_array())
        return invalid_type(describe(value), "struct " + std::string(record.name));
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < length) {
            if (MaybeError error = fields[i].read(value[i]))
                return error;
        } else if (fields[i].required) {
            // The number reported is the place of the missing field. With three required fields
            // and an array of two, i is 2 and the message is "invalid length 2, expected struct
            // ... with 3 elements". Optional fields past the array's end are passed over, and the
            // loop goes on to look for required ones.
            return invalid_length(i, "struct " + std::string(record.name) + " with " +
                                         std::to_string(fields.size()) + " elements");
        }
    }
    // Extra elements are an error here, unlike extra keys in an object.
    if (length > fields.size())
        return invalid_length(length, "fewer elements in array");
    return std::nullopt;
}

MaybeError read_struct_variant(const Json* content, std::span<const Field> fields) {
    // Null content is what split_tagged gives for a bare string, which names a variant but brings
    // no fields.
    if (content == nullptr)
        return invalid_type("unit variant", "struct variant");
    if (!content->is_object())
        return invalid_type(describe(*content), "struct variant");
    return read_object_fields(*content, fields);
}

MaybeError split_tagged(const Json& value, std::span<const std::string_view> tags, Tagged& out) {
    std::string_view tag;
    if (value.is_string()) {
        // `tag` is a view of the string inside the tree, hence get_ref and not a copy that would
        // be gone after this statement.
        tag = value.get_ref<const std::string&>();
        out.content = nullptr;
    } else if (value.is_object()) {
        // An empty object is refused here too, so begin() below has an entry to point at.
        if (value.size() != 1)
            return invalid_value("map", "map with a single key");
        tag = value.begin().key();
        // This points into `value`, so the tree must outlive `out` and stay unchanged while it is
        // in use.
        out.content = &value.begin().value();
    } else {
        return invalid_type(describe(value), "string or map");
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == tag) {
            // The index is the tag's place in the caller's list, so the caller's handling must
            // follow the same order as `tags`.
            out.index = i;
            return std::nullopt;
        }
    }
    return Error("unknown variant `" + std::string(tag) + "`, expected " + tag_list(tags));
}

}  // namespace varnholt::json_read
