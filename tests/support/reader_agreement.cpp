/*
 * Runs one reply through the streaming reader and the tree reference and describes the first
 * difference found. The comparison goes from the outside in: whether the reply as a whole is
 * accepted, its height and targets, whether the batch is accepted, and last the records. Each step
 * relies on the earlier ones having agreed.
 */
#include "support/reader_agreement.hpp"

#include <vector>

#include "core/text/text_source.hpp"
#include "core/types/work_response.hpp"
#include "support/tree_reference.hpp"

namespace varnholt::test {

std::string reader_disagreement(std::string_view body, std::size_t block_bytes) {
    StringSource source(body, block_bytes);
    std::vector<Transaction> transactions;
    KeepTransactions keep(transactions);
    const Result<WorkResponse> streamed = read_work_response(source, keep);
    const Result<reference::TreeReply> tree = reference::read_work_response(body);
    if (!tree) {
        if (streamed)
            return "the reference fails (" + tree.error().message() + "), the reader does not";
        // Both sides failed, so agreement now means the same error text.
        if (streamed.error().message() != tree.error().message()) {
            return "reply errors differ: reader \"" + streamed.error().message() +
                   "\", reference \"" + tree.error().message() + "\"";
        }
        return {};
    }
    if (!streamed)
        return "the reader fails (" + streamed.error().message() + "), the reference does not";
    if (streamed->height != tree->height || streamed->target != tree->target ||
        streamed->share_target != tree->share_target)
        return "the replies' height or targets differ";
    // A bad batch does not fail the reply itself: the reader reports it in batch_error, the
    // reference in this separate step.
    const Result<Batch> batch = reference::read_batch(tree->batch);
    if (!batch) {
        if (!streamed->batch_error)
            return "the reference's batch fails (" + batch.error().message() +
                   "), the reader's does not";
        if (streamed->batch_error->message() != batch.error().message()) {
            return "batch errors differ: reader \"" + streamed->batch_error->message() +
                   "\", reference \"" + batch.error().message() + "\"";
        }
        return {};
    }
    if (streamed->batch_error)
        return "the reader's batch fails (" + streamed->batch_error->message() +
               "), the reference's does not";
    // The reader delivered the transactions through `keep`, apart from the batch, so they are put
    // back before the two batches are compared.
    Batch read = streamed->batch;
    read.transactions = std::move(transactions);
    if (!(read == *batch))
        return "the batches' records differ";
    return {};
}

}  // namespace varnholt::test
