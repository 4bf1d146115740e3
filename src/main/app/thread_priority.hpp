#pragma once

namespace varnholt {

// How much lower than the rest of the process the mining threads run.
inline constexpr int MINING_NICE_OFFSET = 10;

// Puts the calling thread MINING_NICE_OFFSET nice levels below where it is
// (at most 19). For the mining threads: with every core mining, the miner's
// own threads (the status API, the share sender, a block's submission, the
// long-poll) then run the moment they wake, instead of waiting for a mining
// thread's time slice. A failure changes nothing.
void lower_this_thread_priority();

}  // namespace varnholt
