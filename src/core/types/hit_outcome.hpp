#pragma once

// Each value has its row, in the order of the values, in its family's table
// in src/main/status/count_families.hpp, which names it in every view of the
// counts.
namespace varnholt {

// How a share the mining threads found ended, every one handed to the
// sender. Accepted: a 2xx answer; rejected: any other status; failed: no
// answer (transport error, time-out); dropped: pushed out of the queue, or
// still queued at the stop, unsent. After the stop, the shares found are the
// sum of the four.
enum class ShareOutcome { Accepted, Rejected, Failed, Dropped };

// How a block the mining threads found ended. Accepted: the pool answered
// 2xx. Rejected: it refused a block that could have won (any status but 2xx
// and 5xx). Height taken: it refused the block because another had taken
// its height: its answer calls the block stale, or a work reply or push had
// shown a higher height before the answer came; a race lost, not a reward
// lost. Both are the pool's refusals, which the summary line and the JSON
// summary count as one ("rejected"). Failed:
// no attempt got a verdict and none may have reached the pool, the block was
// given up, or none was made because the miner was stopping. Unconfirmed: a
// copy sent may have reached the pool without its answer reaching the miner
// (an attempt without one or with a 5xx, or the first copy of an attempt that
// the HTTP library sent again), and then a later copy was refused or the
// stop left the block; the pool may have taken it from that copy (a refusal
// as "duplicate" says so), so only the pool can tell. Held back: not sent,
// since the pool had accepted an earlier block of its job, which took the
// height. After the stop, the blocks found are the sum of the six.
enum class BlockOutcome { Accepted, Rejected, HeightTaken, Failed, Unconfirmed, HeldBack };

}  // namespace varnholt
