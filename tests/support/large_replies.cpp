/*
 * Builds large JSON replies by joining strings around the shared record fixtures. One builder
 * repeats a single Reveal whose size the caller sets through its witness item; the other appends
 * differing Commits up to a byte limit.
 */
#include "support/large_replies.hpp"

#include <cstdint>

#include "support/record_fixtures.hpp"

namespace varnholt::test {

std::string reveal_batch(std::size_t transactions, std::size_t item_numbers) {
    std::string item = "[";
    for (std::size_t i = 0; i < item_numbers; ++i) {
        if (i > 0)
            item += ',';
        // Wraps at 256 so that each number fits a byte: the 257th is 0 again.
        item += std::to_string(i % 256);
    }
    item += "]";
    const std::string reveal =
        expand(R"({"Reveal":{"inputs":[{"predicate":{"Script":{"bytecode":[1,2,3]}},"value":5,)"
               R"("salt":Z32}],"witnesses":[{"ScriptInputs":[)") +
        item + expand(R"(]}],"outputs":[],"salt":Z32}})");
    std::string list = "[";
    for (std::size_t t = 0; t < transactions; ++t) {
        if (t > 0)
            list += ',';
        list += reveal;
    }
    list += "]";
    return minimal_batch_json(R"(,"transactions":)" + list);
}

std::string commit_reply(std::size_t size, int height) {
    const std::string head = R"({"height":)" + std::to_string(height) + R"(,"target":")" +
                             std::string(64, '0') +
                             expand(R"(","batch":{"prev_varnholt":Z32,"transactions":[)");
    const std::string tail = expand(R"(],"extension":{"nonce":0,"final_hash":Z32},)"
                                    R"("timestamp":1,"target":Z32,"prev_header_hash":Z32}})");
    std::string body = head;
    std::uint64_t state = 7;
    std::string commit;
    while (true) {
        // A body still as long as the head holds no Commit yet, so this one goes without a leading
        // comma.
        commit = body.size() == head.size() ? R"({"Commit":{"commitment":[)"
                                            : R"(,{"Commit":{"commitment":[)";
        for (int i = 0; i < 32; ++i) {
            // The fixed start value and the step modulo 2^64 make the reply the same on each call.
            state = state * 6364136223846793005u + 1442695040888963407u;
            if (i > 0)
                commit += ',';
            commit += std::to_string(state >> 56);
        }
        commit += R"(],"spam_nonce":)" + std::to_string(state) + "}}";
        // The tail is counted before the Commit is added, so the reply stays within size, unless
        // head and tail alone exceed it: then the list is empty.
        if (body.size() + commit.size() + tail.size() > size)
            break;
        body += commit;
    }
    return body + tail;
}

}  // namespace varnholt::test
