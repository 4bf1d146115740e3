// Any Content-Type and body: the charset label read from the type is the
// lower-cased value of its first charset parameter, found wherever the type
// puts it, and the body decoded by it is well-formed UTF-8, ASCII left as it
// is whatever the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/http/body_text.hpp"
#include "well_formed_utf8.hpp"

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// What the label reader must make of any type: no upper-case letter, no
// parameter's end, and taken from the type. (Inside quotes a space belongs
// to the value.)
void check_label_of(std::string_view content_type) {
    const std::string label = varnholt::charset_label(content_type);
    check(label == lower(label));
    check(label.find(';') == std::string::npos);
    check(lower(content_type).find(label) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The type up to the first line break, the body after it.
    const std::size_t line_end = input.find('\n');
    const std::string_view content_type = input.substr(0, line_end);
    const std::string_view body =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    check_label_of(content_type);

    // The type's bytes as a label of a parameter put there, in quotes and
    // bare, among white space and other parameters.
    std::string planted;
    for (const char c : content_type) {
        if (c != ';' && c != '"' && c != ' ' && c != '\t')
            planted += c;
    }
    if (!planted.empty()) {
        for (const std::string& type :
             {"text/plain; charset=" + planted, "text/plain;charset=\"" + planted + "\"",
              "text/plain ; x=1; \t ChArSeT =\t" + planted + " ; charset=other"})
            check(varnholt::charset_label(type) == lower(planted));
    }

    const std::string text = varnholt::decode_body_text(body, content_type);
    check(varnholt::fuzz::well_formed_utf8(text));
    if (is_ascii(body))
        check(text == body);
    return 0;
}
