#include "testpool/work_reply.hpp"

#include "core/types/hex.hpp"
#include "testpool/json_text.hpp"

namespace varnholt::testpool {

std::string work_reply_body(const SentBatch& sent, const Options& options,
                            const Hash& share_target) {
    // Written by hand rather than as a JSON object: the library would sort the
    // members, and the reply keeps the order pools use.
    std::string body = "{\"height\":" + std::to_string(sent.height) + ",\"target\":\"" +
                       to_hex(options.block_target) + "\"";
    switch (options.share_mode) {
        case ShareTargetMode::Sent:
            body += ",\"share_target\":\"" + to_hex(share_target) + "\"";
            break;
        case ShareTargetMode::Null:
            body += ",\"share_target\":null";
            break;
        case ShareTargetMode::Omitted:
            break;
    }
    body += ",\"batch\":" + sent.text + "}";
    return body;
}

}  // namespace varnholt::testpool
