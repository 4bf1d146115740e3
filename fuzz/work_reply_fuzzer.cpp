// Any bytes as a work reply: reading gives a value or an error, never a crash,
// and whatever batch is read writes back to text that reads to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/types/batch_reader.hpp"
#include "core/types/batch_writer.hpp"
#include "core/types/mining_input.hpp"
#include "core/types/work_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnholt;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    Result<WorkResponse> reply = read_work_response(body);
    if (!reply)
        return 0;
    (void)decode_target(reply->target, "target");
    if (reply->share_target)
        (void)decode_target(*reply->share_target, "share_target");
    const Result<Batch> batch = read_batch(std::move(reply->batch));
    if (!batch)
        return 0;
    (void)mining_input(batch_header(*batch));

    const std::string written = write_batch(*batch).dump();
    Result<WorkResponse> again =
        read_work_response(R"({"height":0,"target":"","batch":)" + written + "}");
    if (!again)
        std::abort();
    const Result<Batch> reread = read_batch(std::move(again->batch));
    if (!reread || !(*reread == *batch) || write_batch(*reread).dump() != written)
        std::abort();
    return 0;
}
