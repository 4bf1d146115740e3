#include "core/types/work_response.hpp"

#include <iterator>
#include <vector>

#include "core/types/hex.hpp"
#include "core/types/json_readers.hpp"
#include "core/types/json_value_names.hpp"

namespace varnholt {
namespace {

using Json = nlohmann::json;

// Where the reader stands: line and column of the last character consumed.
struct ReadPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

// A character iterator that keeps the position up to date as the JSON reader
// consumes the text, so that errors found by the handler can name it.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, ReadPosition* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        if (*at_ == '\n') {
            ++position_->line;
            position_->column = 0;
        } else {
            ++position_->column;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* at_;
    ReadPosition* position_;
};

enum class ReplyField { Height, Target, ShareTarget, Batch, Unknown };
constexpr std::size_t FIELD_COUNT = 4;
constexpr std::string_view FIELD_KEYS[FIELD_COUNT] = {"height", "target", "share_target", "batch"};
constexpr bool FIELD_REQUIRED[FIELD_COUNT] = {true, true, false, true};

// Builds a generic value (the batch) from reader events.
class TreeBuilder {
  public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    void value(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(v));
        } else {
            // A repeated key keeps the later value.
            (*stack_.back())[pending_key_] = std::move(v);
        }
    }
    void open(Json container) {
        value(std::move(container));
        Json* opened = &root_;
        if (!stack_.empty()) {
            Json& parent = *stack_.back();
            opened = parent.is_array() ? &parent.back() : &parent[pending_key_];
        }
        stack_.push_back(opened);
    }
    void key(std::string k) { pending_key_ = std::move(k); }
    void close() { stack_.pop_back(); }
    [[nodiscard]] bool building() const { return !stack_.empty(); }

  private:
    Json& root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
};

class WorkResponseHandler {
  public:
    explicit WorkResponseHandler(const ReadPosition& position)
        : position_(position), batch_builder_(response_.batch) {}

    // Reader events (nlohmann SAX interface).
    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool b) { return scalar(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return scalar(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return scalar(Json(n)); }
    bool number_float(Json::number_float_t n, const std::string&) { return scalar(Json(n)); }
    bool string(std::string& s) { return scalar(Json(std::move(s))); }
    bool binary(Json::binary_t&) { return fail(Error("unexpected binary value")); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(std::string& k) {
        if (batch_builder_.building()) {
            batch_builder_.key(std::move(k));
            return true;
        }
        if (skip_depth_ > 0)
            return true;
        // Only the reply object's own keys reach this point.
        current_ = ReplyField::Unknown;
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            if (k == FIELD_KEYS[i]) {
                if (seen_[i])
                    return fail(json_read::duplicate_field(FIELD_KEYS[i]));
                current_ = static_cast<ReplyField>(i);
            }
        }
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(Error(reader_message(error.what())));
    }

    [[nodiscard]] const std::optional<Error>& error() const { return error_; }
    WorkResponse take() { return std::move(response_); }

  private:
    enum class Form { None, Object, Array };

    // The reader's own messages, without its prefix and position.
    static std::string reader_message(std::string_view what) {
        const std::size_t column = what.find("column ");
        std::size_t start = column == std::string_view::npos ? 0 : what.find(": ", column);
        start = start == std::string_view::npos ? 0 : start + 2;
        std::string message(what.substr(start));
        if (message.find("expected end of input") != std::string::npos)
            return "trailing characters";
        return message;
    }

    // Every reading error names where the reader stopped.
    bool fail(const Error& error) {
        if (!error_) {
            std::string message = error.message();
            message += " at line " + std::to_string(position_.line) + " column " +
                       std::to_string(position_.column);
            error_ = Error(std::move(message));
        }
        return false;
    }

    bool too_deep() { return fail(Error("recursion limit exceeded")); }

    // The next value at the reply's own level is read as this field.
    ReplyField field_for_next_value() {
        if (form_ == Form::Array) {
            const std::size_t index = array_index_++;
            return index < FIELD_COUNT ? static_cast<ReplyField>(index) : ReplyField::Unknown;
        }
        return current_;
    }

    bool open(Json container) {
        if (++depth_ > MAX_JSON_DEPTH)
            return too_deep();
        const bool is_object = container.is_object();
        if (batch_builder_.building()) {
            batch_builder_.open(std::move(container));
            return true;
        }
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (form_ == Form::None) {
            form_ = is_object ? Form::Object : Form::Array;
            return true;
        }
        if (form_ == Form::Array && array_index_ >= FIELD_COUNT) {
            return fail(Error("trailing characters"));
        }
        const ReplyField field = field_for_next_value();
        if (field == ReplyField::Batch) {
            mark_seen(field);
            batch_builder_.open(std::move(container));
            return true;
        }
        if (field == ReplyField::Unknown) {
            skip_depth_ = 1;
            return true;
        }
        const char* found = is_object ? "map" : "sequence";
        return fail(field == ReplyField::Height ? json_read::invalid_type(found, "u64")
                                                : json_read::invalid_type(found, "a string"));
    }

    bool close() {
        --depth_;
        if (batch_builder_.building()) {
            batch_builder_.close();
            return true;
        }
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The reply itself ends: judge what was present, in declared order.
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            if (seen_[i] || !FIELD_REQUIRED[i])
                continue;
            if (form_ == Form::Object)
                return fail(json_read::missing_field(FIELD_KEYS[i]));
            if (i >= array_index_) {
                return fail(json_read::invalid_length(i, "struct WorkResponse with 4 elements"));
            }
        }
        return true;
    }

    void mark_seen(ReplyField field) { seen_[static_cast<std::size_t>(field)] = true; }

    bool scalar(Json value) {
        if (batch_builder_.building()) {
            batch_builder_.value(std::move(value));
            return true;
        }
        if (skip_depth_ > 0)
            return true;
        if (form_ == Form::None) {
            return fail(json_read::invalid_type(describe_json_value(value), "struct WorkResponse"));
        }
        if (form_ == Form::Array && array_index_ >= FIELD_COUNT) {
            return fail(Error("trailing characters"));
        }
        const ReplyField field = field_for_next_value();
        switch (field) {
            case ReplyField::Height:
                if (auto error = json_read::read_u64(value, response_.height))
                    return fail(*error);
                break;
            case ReplyField::Target:
                if (auto error = json_read::read_text(value, response_.target))
                    return fail(*error);
                break;
            case ReplyField::ShareTarget:
                if (value.is_null()) {
                    response_.share_target.reset();
                } else {
                    std::string text;
                    if (auto error = json_read::read_text(value, text))
                        return fail(*error);
                    response_.share_target = std::move(text);
                }
                break;
            case ReplyField::Batch:
                response_.batch = std::move(value);
                break;
            case ReplyField::Unknown:
                return true;
        }
        mark_seen(field);
        return true;
    }

    const ReadPosition& position_;
    WorkResponse response_;
    TreeBuilder batch_builder_;
    std::optional<Error> error_;
    Form form_ = Form::None;
    ReplyField current_ = ReplyField::Unknown;
    std::size_t array_index_ = 0;
    std::size_t depth_ = 0;
    std::size_t skip_depth_ = 0;
    bool seen_[FIELD_COUNT] = {false, false, false, false};
};

}  // namespace

Result<WorkResponse> read_work_response(std::string_view body) {
    ReadPosition position;
    WorkResponseHandler handler(position);
    CountingIterator first(body.data(), &position);
    CountingIterator last(body.data() + body.size(), &position);
    const bool ok = Json::sax_parse(first, last, &handler);
    if (handler.error())
        return *handler.error();
    if (!ok)
        return Error("invalid reply at line " + std::to_string(position.line) + " column " +
                     std::to_string(position.column));
    return handler.take();
}

Result<Hash> decode_target(std::string_view text, std::string_view field) {
    auto bytes = decode_hex(text);
    if (!bytes)
        return bytes.error().wrapped_in("invalid " + std::string(field) + " hex");
    if (bytes->size() != HASH_BYTES) {
        return Error(std::string(field) + " must be 32 bytes, got " +
                     std::to_string(bytes->size()));
    }
    Hash target;
    std::copy(bytes->begin(), bytes->end(), target.begin());
    return target;
}

}  // namespace varnholt
