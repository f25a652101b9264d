// How far the work has come, for the status line on another thread: the
// search and the counters publish now and then, a reader may look at any time.
#pragma once

#include <atomic>
#include <cstdint>

// Trial steps settled so far: those of the course up to the point the
// search has reported, as the totals will count them.
extern std::atomic<std::uint64_t> progress_steps;

// Trial steps certain to be in the totals, counted so far: the settled ones
// and the work under way right after them (walked, or inside a count that is
// still running). Work further on is left out, since a tour before it may
// end the search first. Only ever raised.
extern std::atomic<std::uint64_t> progress_steps_live;

// Tours reported so far.
extern std::atomic<std::int32_t> progress_tours;

// While the frontier counter runs a large count (a whole start field, or a
// large subtree inside a search): the work done and the work there is in
// all (COUNT_SHARE_UNITS), as estimated from the records its layers have
// made so far, so that done / total rises steadily from 0 to 1 and never
// falls within one count; both 0 when no such count runs.
inline constexpr std::uint64_t COUNT_SHARE_UNITS = 1000000000;
extern std::atomic<std::uint64_t> progress_count_done;
extern std::atomic<std::uint64_t> progress_count_total;
// The same count's share done as now estimated, on the same scale (it
// falls back where a layer made shows more work ahead than thought), and
// the clock reading at its start.
extern std::atomic<std::uint64_t> progress_count_estimate;
extern std::atomic<long> progress_count_start_ms;
// The records the count has taken through a step so far, and the records
// in all as now estimated: the estimate above is their ratio, and how the
// estimate of all records rises as the work goes on tells the time left
// better than the ratio alone.
extern std::atomic<std::uint64_t> progress_count_records;
extern std::atomic<std::uint64_t> progress_count_whole;
// Such counts begun so far, the one under way included: each starts its
// share from 0 again, so the line tells them apart by it.
extern std::atomic<int> progress_count_number;
// Set while the search is that one count alone (a start field without a
// tour): its share is then the whole search's.
extern std::atomic<bool> progress_search_is_count;

// The figures of the count under way, all of that one count even where
// another one ends or begins meanwhile; total 0 when none runs.
struct count_figures {
    int number;
    std::uint64_t done, total, estimate;
    long start_ms;
    std::uint64_t records, whole;
};
count_figures count_figures_now();

// Raises a figure to `value` where it is lower, from any thread.
void raise_figure(std::atomic<std::uint64_t>& figure, std::uint64_t value);

// A count of courses running on a thread tells the steps of the parts it has
// finished so far; whoever runs work on that thread decides what they add up
// to: `shower` gets the steps of the work so far, those before the count
// (count_begins) and the count's own together. Per thread; nullptr for none.
using live_steps_shower = void (*)(void* owner, std::uint64_t steps);
void show_live_steps_with(live_steps_shower shower, void* owner);

// The work on this thread has made `steps` before the count that follows.
void count_begins(std::uint64_t steps);

// From the counters: the steps of the count under way on this thread so far,
// never more than it will return in the end.
void count_steps_so_far(std::uint64_t steps);
