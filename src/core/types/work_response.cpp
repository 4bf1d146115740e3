/*
 * Reads a work reply from a stream of JSON events, without building a tree. WorkResponseHandler
 * gets the events from read_json_events and is in one of three states: at the reply's own level,
 * inside an unknown value that it skips, or inside the batch, whose events it forwards to a
 * RecordDecoder. A fault of the reply stops the reading, while one in the batch stays in the
 * decoder until take() copies it into batch_error. The reply may be an object with keys or an
 * array with the fields in declared order.
 */
#include "core/types/work_response.hpp"

#include <vector>

#include "core/types/hex.hpp"
#include "core/types/json/decoder_feed.hpp"
#include "core/types/json/json_scalar.hpp"
#include "core/types/json/record_decoder.hpp"
#include "core/types/json/record_types.hpp"

namespace varnholt {
namespace {

using records::duplicate_field;
using records::invalid_length;
using records::invalid_type;
using records::invalid_value;
using records::missing_field;

// The values double as indexes into FIELD_KEYS, FIELD_REQUIRED and seen_, and as positions in the
// array form, so all must keep one order. Unknown equals FIELD_COUNT and must not be used as an
// index.
enum class ReplyField { Height, Target, ShareTarget, Batch, Unknown };
constexpr std::size_t FIELD_COUNT = 4;
constexpr std::string_view FIELD_KEYS[FIELD_COUNT] = {"height", "target", "share_target", "batch"};
constexpr bool FIELD_REQUIRED[FIELD_COUNT] = {true, true, false, true};

class WorkResponseHandler {
  public:
    // Each of these members points at one declared before it: the target at response_, the decoder
    // at the target, the feed at the decoder. The declaration order must stay, and a copied or
    // moved handler would still point into the old one.
    WorkResponseHandler(BlockCursor& cursor, TransactionSink& transactions)
        : cursor_(cursor),
          batch_target_{&response_.batch, &transactions},
          batch_(records::batch_type(), &batch_target_),
          batch_feed_(cursor, batch_) {}

    // Reader events (see JsonEventAdapter).
    bool scalar(const JsonScalar& value) {
        // Returns true whatever the decoder thinks of the value, so reading goes on and a later
        // fault of the reply can still be found and take precedence.
        if (in_batch_) {
            batch_feed_.scalar(value);
            return true;
        }
        return reply_scalar(value);
    }
    bool open(bool object) {
        // Counted before the branches, so levels inside the batch and inside skipped values use up
        // the same limit. A depth of exactly MAX_JSON_DEPTH is allowed.
        if (++depth_ > MAX_JSON_DEPTH)
            return fail(Error("recursion limit exceeded"));
        if (in_batch_) {
            batch_feed_.open(object);
            return true;
        }
        return reply_open(object);
    }
    bool key(std::string_view k) {
        if (in_batch_) {
            batch_feed_.key(k);
            return true;
        }
        // Keys inside a skipped value are ignored, so a nested "height" there is neither read nor
        // taken for a duplicate.
        if (skip_depth_ > 0)
            return true;
        // Only the reply object's own keys reach this point.
        current_ = ReplyField::Unknown;
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            if (k == FIELD_KEYS[i]) {
                // seen_ is set by a field's value, not by its key. Unknown keys may repeat freely.
                if (seen_[i])
                    return fail(duplicate_field(FIELD_KEYS[i]));
                current_ = static_cast<ReplyField>(i);
            }
        }
        return true;
    }
    bool close() {
        --depth_;
        if (in_batch_) {
            batch_feed_.close();
            // Asked only after the close was forwarded, since that close may be the one that ends
            // the batch; the next event then belongs to the reply again.
            in_batch_ = !batch_.finished();
            return true;
        }
        return reply_close();
    }
    // Every reading error names where the reader stopped.
    bool fail(const std::string& message) { return fail(Error(message)); }
    bool fail(const Error& error) {
        // The first error wins. The position is added now, while the cursor still stands where the
        // fault was met.
        if (!error_)
            error_ = Error(error.message() + cursor_.position_suffix());
        return false;
    }

    [[nodiscard]] const std::optional<Error>& error() const { return error_; }
    // Moves the response out, so it is to be called once, after reading has ended without an
    // error.
    WorkResponse take() {
        response_.batch_error = batch_.error();
        return std::move(response_);
    }

  private:
    enum class Form { None, Object, Array };

    // The next value at the reply's own level is read as this field.
    ReplyField field_for_next_value() {
        if (form_ == Form::Array) {
            // Each call uses up one position, so call it once per value. In [7, "ab", null, {}]
            // the values go to height, target, share_target and batch in turn.
            const std::size_t index = array_index_++;
            return index < FIELD_COUNT ? static_cast<ReplyField>(index) : ReplyField::Unknown;
        }
        return current_;
    }

    bool reply_open(bool object) {
        if (skip_depth_ > 0) {
            // Counts nested levels so that the matching close ends the skip: for {"x": {"y": [1]}}
            // it goes 1, 2, 1, 0.
            ++skip_depth_;
            return true;
        }
        // The first open is the reply itself and settles which form the rest is read in.
        if (form_ == Form::None) {
            form_ = object ? Form::Object : Form::Array;
            return true;
        }
        if (form_ == Form::Array && array_index_ >= FIELD_COUNT)
            return fail(Error("trailing characters"));
        const ReplyField field = field_for_next_value();
        if (field == ReplyField::Batch) {
            // Marked before its content is read, so a faulty batch still counts as present and is
            // not reported as missing.
            mark_seen(field);
            in_batch_ = true;
            batch_feed_.open(object);
            return true;
        }
        if (field == ReplyField::Unknown) {
            skip_depth_ = 1;
            return true;
        }
        const char* found = object ? "map" : "sequence";
        return fail(field == ReplyField::Height ? invalid_type(found, "u64")
                                                : invalid_type(found, "a string"));
    }

    bool reply_close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The reply itself ends: judge what was present, in declared order.
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            if (seen_[i] || !FIELD_REQUIRED[i])
                continue;
            if (form_ == Form::Object)
                return fail(missing_field(FIELD_KEYS[i]));
            // For [7, "ab"], share_target is passed over as optional and batch, at index 3, is not
            // below the 2 values read, so the error gives length 3.
            if (i >= array_index_)
                return fail(invalid_length(i, "struct WorkResponse with 4 elements"));
        }
        return true;
    }

    void mark_seen(ReplyField field) { seen_[static_cast<std::size_t>(field)] = true; }

    bool reply_scalar(const JsonScalar& value) {
        if (skip_depth_ > 0)
            return true;
        // No container was opened yet, so the whole reply is a bare scalar.
        if (form_ == Form::None)
            return fail(invalid_type(describe_scalar(value), "struct WorkResponse"));
        if (form_ == Form::Array && array_index_ >= FIELD_COUNT)
            return fail(Error("trailing characters"));
        using Kind = JsonScalar::Kind;
        const ReplyField field = field_for_next_value();
        switch (field) {
            case ReplyField::Height:
                // An Integer is a number that does not fit the field, hence an invalid value; the
                // other kinds are an invalid type.
                if (value.kind == Kind::Integer)
                    return fail(invalid_value(describe_scalar(value), "u64"));
                if (value.kind != Kind::Unsigned)
                    return fail(invalid_type(describe_scalar(value), "u64"));
                response_.height = value.unsigned_value;
                break;
            case ReplyField::Target:
                if (value.kind != Kind::String)
                    return fail(invalid_type(describe_scalar(value), "a string"));
                response_.target = std::string(value.text);
                break;
            case ReplyField::ShareTarget:
                if (value.kind == Kind::Null) {
                    // Null reads the same as an absent field, yet it is marked as seen below, so a
                    // second share_target is still a duplicate.
                    response_.share_target.reset();
                } else if (value.kind == Kind::String) {
                    response_.share_target = std::string(value.text);
                } else {
                    return fail(invalid_type(describe_scalar(value), "a string"));
                }
                break;
            case ReplyField::Batch:
                // A scalar opens nothing, so in_batch_ stays false and the decoder gets this one
                // event directly.
                batch_.scalar(value);
                break;
            case ReplyField::Unknown:
                // Returns before mark_seen, because Unknown would index past the end of seen_.
                return true;
        }
        mark_seen(field);
        return true;
    }

    BlockCursor& cursor_;
    WorkResponse response_;
    records::BatchTarget batch_target_;
    records::RecordDecoder batch_;
    DecoderFeed batch_feed_;
    std::optional<Error> error_;
    Form form_ = Form::None;
    ReplyField current_ = ReplyField::Unknown;
    std::size_t array_index_ = 0;
    std::size_t depth_ = 0;
    std::size_t skip_depth_ = 0;
    bool in_batch_ = false;
    bool seen_[FIELD_COUNT] = {false, false, false, false};
};

}  // namespace

Result<WorkResponse> read_work_response(TextSource& body, TransactionSink& transactions) {
    BlockCursor cursor(body);
    WorkResponseHandler handler(cursor, transactions);
    const bool ok = read_json_events(cursor, handler);
    // The handler's own error is checked first because it names the cause; the general message
    // below is for a reading that failed without one.
    if (handler.error())
        return *handler.error();
    if (!ok)
        return Error("invalid reply" + cursor.position_suffix());
    return handler.take();
}

Result<WorkResponse> read_work_response(std::string_view body) {
    StringSource source(body);
    std::vector<Transaction> transactions;
    KeepTransactions keep(transactions);
    Result<WorkResponse> reply = read_work_response(source, keep);
    // The sink filled the local list, not the batch, so the list is moved in here; if the reply
    // failed, it is dropped.
    if (reply)
        reply->batch.transactions = std::move(transactions);
    return reply;
}

Result<Hash> decode_target(std::string_view text, std::string_view field) {
    auto bytes = decode_hex(text);
    if (!bytes)
        return bytes.error().wrapped_in("invalid " + std::string(field) + " hex");
    // The copy below needs exactly this size, since Hash does not grow. With 62 plain hex digits
    // the message ends in "got 31".
    if (bytes->size() != HASH_BYTES) {
        return Error(std::string(field) + " must be 32 bytes, got " +
                     std::to_string(bytes->size()));
    }
    Hash target;
    std::copy(bytes->begin(), bytes->end(), target.begin());
    return target;
}

}  // namespace varnholt
