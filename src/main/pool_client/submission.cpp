#include "main/pool_client/submission.hpp"

#include <nlohmann/json.hpp>

#include "core/types/json/batch_writer.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/fetch_work.hpp"

namespace varnholt {
namespace {

using Json = nlohmann::json;

// A worker name from the command line need not be UTF-8; the pool gets
// U+FFFD in place of bytes that JSON cannot carry.
std::string compact(const Json& value) {
    // An indent of -1 puts everything on one line, and false leaves non-ASCII characters
    // unescaped; the default error handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

SubmissionTemplate::SubmissionTemplate(CondensedBatch batch, std::string address_text,
                                       std::string_view worker)
    : address_text_(std::move(address_text)), transactions_(std::move(batch.transactions_text)) {
    // Members come out in ascending byte order, the order the pool expects:
    // batch, client, miner_addr, sig, worker.
    BatchTextFrame frame = write_batch_frame(batch.fields);
    // The brace opened here is closed at the end of after_sig_; the fragments are valid JSON only
    // when joined.
    up_to_extension_ = "{\"batch\":" + frame.up_to_extension;
    up_to_transactions_ = std::move(frame.up_to_transactions);
    // Reads the member address_text_, since the parameter has already been moved from. The quote
    // left open after "sig" is closed by after_sig_, so the signature goes between them without
    // any escaping.
    after_transactions_up_to_sig_ = frame.after_transactions +
                                    ",\"client\":" + compact(std::string(CLIENT_TAG)) +
                                    ",\"miner_addr\":" + compact(address_text_) + ",\"sig\":\"";
    after_sig_ = "\",\"worker\":" + compact(std::string(worker)) + "}";
}

SubmissionBody SubmissionTemplate::body(std::uint64_t nonce, const Hash& final_hash) const {
    SubmissionBody body;
    // A plain pointer, not ownership: the template must outlive the body and stay where it is.
    body.submission_ = this;
    append_extension(body.extension_, Extension{nonce, final_hash});
    body.signature_ = client_signature(address_text_);
    return body;
}

std::vector<std::string_view> SubmissionBody::pieces() const {
    const SubmissionTemplate& t = *submission_;
    // The views point into this body and its template, and hold only while both live unchanged.
    std::vector<std::string_view> pieces = {t.up_to_extension_, extension_, t.up_to_transactions_};
    for (const std::string_view piece : t.transactions_.pieces())
        pieces.push_back(piece);
    pieces.insert(pieces.end(), {t.after_transactions_up_to_sig_, signature_, t.after_sig_});
    return pieces;
}

std::string SubmissionBody::text() const {
    std::string text;
    for (const std::string_view piece : pieces())
        text += piece;
    return text;
}

}  // namespace varnholt
