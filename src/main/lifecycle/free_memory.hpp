#pragma once

namespace varnholt {

// The C library keeps what the miner's short-lived threads (a job's mining
// threads, its tip watcher, its block submission, the HTTP requests) freed in
// arenas of their own, and their resident memory creeps up over a long run
// while the heap in use stays flat (a 10-minute chaos run: the heap's
// per-minute low near 360 kB throughout, the resident memory's rising). One
// arena, and its free pages handed back now and then, keep it flat: the
// library hands back the free pages inside every arena, but the free end of
// the main one's alone, so a second arena keeps what was freed at its end (eight
// threads that each freed 16 MB left 10 MB resident one run in five with
// two arenas, none with one). The mining threads allocate nothing while they
// hash, so the one arena's lock costs no speed.

// Before any thread starts: every thread allocates from the main arena.
void bound_allocator_arenas();

// Hands the free pages of every arena back to the system; some milliseconds
// at most, off the mining path.
void release_free_memory();

}  // namespace varnholt
