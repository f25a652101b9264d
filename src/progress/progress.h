// How far the work has come, for the status line on another thread: the
// search and the counters publish now and then, a reader may look at any time.
#pragma once

#include <atomic>
#include <cstdint>

// Trial steps settled so far: those of the course up to the point the
// search has reported, as the totals will count them.
extern std::atomic<std::uint64_t> progress_steps;

// Trial steps counted so far by every thread, settled or still in flight
// (walked, or counted by a count that is still running): never less than
// what was published before, so that the status line rises while any work
// goes on.
extern std::atomic<std::uint64_t> progress_steps_done;

// Trial steps of the frontier counts still running: twice the courses they
// have completed so far, taken away again as a count ends (its steps are
// then counted by the walk that asked for it). The status line adds them to
// progress_steps_done, and never shows less than it has shown before.
extern std::atomic<std::uint64_t> progress_count_steps;

// Tours reported so far.
extern std::atomic<std::int32_t> progress_tours;

// While the frontier counter counts a whole start field: the work done and
// the work there is in all, in the units of the count's own cost model, so
// that done / total rises steadily from 0 to 1; both 0 when no such count
// runs.
extern std::atomic<std::uint64_t> progress_count_done;
extern std::atomic<std::uint64_t> progress_count_total;

// Raises progress_steps_done to `steps` where it stands lower: for a figure
// that one thread knows whole (a walk alone, a search's end).
void raise_steps_done(std::uint64_t steps);

// Raises a figure to `value` where it is lower, from any thread.
void raise_figure(std::atomic<std::uint64_t>& figure, std::uint64_t value);
