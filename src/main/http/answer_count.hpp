#pragma once

#include <atomic>
#include <cstdint>

namespace varnholt {

// The answers (of any status) that the clients sharing it have had from
// their server. A request that could not even reach the server waits out
// its pause only while this stands still: once any client has an answer
// again, the server is back, and a share or block held back by the outage
// goes at once instead of up to a whole pause later, when the height it
// was found for may be gone.
class AnswerCount {
  public:
    void count() { answers_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t seen() const { return answers_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> answers_{0};
};

}  // namespace varnholt
