#pragma once

// The JSON library's reader reports a value in twelve callbacks; every reader
// here wants the same five: a scalar, an open, a key, a close, and a failure
// with its message. JsonEventAdapter is the one place the twelve are spelled
// out. `Events` provides:
//   bool scalar(const JsonScalar&);
//   bool open(bool object);
//   bool key(std::string_view);
//   bool close();
//   bool fail(std::string message);  // the reader's own message, no position
// Each returns false to stop reading.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/types/json/json_scalar.hpp"

namespace varnholt {

// The JSON library's own message without its prefix and position;
// "trailing characters" for text after the value.
[[nodiscard]] std::string reader_message(std::string_view what);

template <class Events>
class JsonEventAdapter {
  public:
    using Json = nlohmann::json;

    explicit JsonEventAdapter(Events& events) : events_(events) {}

    bool null() { return events_.scalar(JsonScalar::null()); }
    bool boolean(bool b) { return events_.scalar(JsonScalar::of_boolean(b)); }
    bool number_integer(Json::number_integer_t n) {
        return events_.scalar(JsonScalar::of_integer(n));
    }
    bool number_unsigned(Json::number_unsigned_t n) {
        return events_.scalar(JsonScalar::of_unsigned(n));
    }
    bool number_float(Json::number_float_t x, const std::string&) {
        return events_.scalar(JsonScalar::of_float(x));
    }
    bool string(std::string& s) { return events_.scalar(JsonScalar::of_string(s)); }
    // Only binary formats have these; JSON text never does.
    bool binary(Json::binary_t&) { return events_.fail("unexpected binary value"); }
    bool start_object(std::size_t) { return events_.open(true); }
    bool start_array(std::size_t) { return events_.open(false); }
    bool key(std::string& k) { return events_.key(k); }
    bool end_object() { return events_.close(); }
    bool end_array() { return events_.close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return events_.fail(reader_message(error.what()));
    }

  private:
    Events& events_;
};

// Reads `text` as one JSON value, handing its events to `events`. False when
// reading stopped early.
template <class Events>
bool read_json_text(std::string_view text, Events& events) {
    JsonEventAdapter<Events> adapter(events);
    return nlohmann::json::sax_parse(text.begin(), text.end(), &adapter);
}

}  // namespace varnholt
