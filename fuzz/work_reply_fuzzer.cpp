// Any bytes as a work reply: the streaming reader gives a value or an error,
// never a crash; it says exactly what the tree reference says, however the
// bytes are cut into blocks; and whatever batch it reads writes back to text
// that reads to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/types/condensed_batch.hpp"
#include "core/types/json/batch_writer.hpp"
#include "core/types/mining_input.hpp"
#include "core/types/work_response.hpp"
#include "support/reader_agreement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnholt;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::size_t block_bytes = size == 0 ? 0 : data[size - 1] % 9;
    const std::string disagreement = test::reader_disagreement(body, block_bytes);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "%s\n", disagreement.c_str());
        std::abort();
    }
    Result<WorkResponse> reply = read_work_response(body);
    if (!reply)
        return 0;
    (void)decode_target(reply->target, "target");
    if (reply->share_target)
        (void)decode_target(*reply->share_target, "share_target");
    if (reply->batch_error)
        return 0;
    const Batch& batch = reply->batch;
    (void)mining_input(batch_header(batch));

    const std::string written = write_batch(batch);
    Result<WorkResponse> again =
        read_work_response(R"({"height":0,"target":"","batch":)" + written + "}");
    if (!again || again->batch_error || !(again->batch == batch) ||
        write_batch(again->batch) != written)
        std::abort();
    const CondensedBatch condensed = condense(batch);
    const BatchTextFrame frame = write_batch_frame(condensed.fields);
    std::string extension;
    append_extension(extension, batch.extension);
    if (frame.up_to_extension + extension + frame.up_to_transactions +
                condensed.transactions_text.to_string() + frame.after_transactions !=
            written ||
        batch_header(condensed) != batch_header(batch))
        std::abort();
    return 0;
}
