#pragma once

namespace varnholt {

// The C library keeps what the miner's short-lived threads (a job's mining
// threads, its tip watcher, its block submission, the HTTP requests) freed in
// arenas of their own, and their resident memory creeps up over a long run
// while the heap in use stays flat (a 10-minute chaos run: the heap's
// per-minute low near 360 kB throughout, the resident memory's rising). Few
// arenas, and their free pages handed back now and then, keep it flat.

// Before any thread starts: at most two arenas, the main one and one more.
void bound_allocator_arenas();

// Hands the free pages of every arena back to the system; some milliseconds
// at most, off the mining path.
void release_free_memory();

}  // namespace varnholt
