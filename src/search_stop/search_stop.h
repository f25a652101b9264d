// The flag that ends the work still running once the search needs it no
// more: the walk, the scheduler and both counters look at it.
#pragma once

#include <atomic>

// Set once the last tour wanted is reported while other threads still walk
// or count parts of the tree that are no longer needed: they stop at once,
// and a count cut short by it is of no use. The scheduler clears it when its
// threads have ended; tests set it to stop a count.
extern std::atomic<bool> search_stopped;

// Whether a count is to end now: looked at often inside its loops.
inline bool count_stopped() { return search_stopped.load(std::memory_order_relaxed); }
