#pragma once

namespace varnholt {

// Puts the calling thread in the idle scheduling class (SCHED_IDLE), for
// the mining threads: with every core mining, the miner's own threads (the
// status API, the share sender, a block's submission, the long-poll) then run
// the moment they wake instead of waiting for a mining thread's time slice,
// and so does every other program on the machine. A failure changes nothing.
void lower_this_thread_priority();

}  // namespace varnholt
