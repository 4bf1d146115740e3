/*
 * Makes a batch for one height and derives from it everything needed to send it and recognise it
 * later; the text is dumped from the stored tree, so the two agree.
 */
#include "testpool/sent_batch.hpp"

#include "testpool/batch_maker.hpp"
#include "testpool/batch_tree.hpp"
#include "testpool/json_text.hpp"
#include "testpool/mining_input_reference.hpp"

namespace varnholt::testpool {

std::shared_ptr<const SentBatch> send_batch(std::uint64_t height, const Hash& block_target) {
    const Batch batch = make_batch(height, block_target);
    auto sent = std::make_shared<SentBatch>();
    sent->height = height;
    sent->tree = batch_tree(batch);
    sent->text = compact_json(sent->tree);
    sent->mining_input = reference_mining_input(batch);
    return sent;
}

}  // namespace varnholt::testpool
