// Exact counts of the courses and tours below a search state, by dynamic
// programming over the knight's moves among the free fields instead of
// walking the courses one by one. Fields are bit indices 0 to 48 (field
// number - 1). A count may use several threads; counts on different threads
// run apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// How a count runs: on all threads with its progress shown on the status
// line (a whole start field); on all threads without (a count inside the
// search, which shows its own); or on the calling thread alone, beside counts
// on other threads.
enum class count_manner { shown, unshown, caller_alone };

// Courses that start with the knight on `field` (not in `free`) and go on
// through free fields only, the course of the field alone included: the
// number of calls of the plain recursion in that subtree.
std::uint64_t frontier_count_courses(int field, std::uint64_t free, count_manner manner = count_manner::shown);

// Courses from `field` that visit every free field: 1 when `free` is empty,
// 0 when no tour is left below.
std::uint64_t frontier_count_tours(int field, std::uint64_t free, count_manner manner = count_manner::shown);

// Worker threads of a count, at least 1; by default one for each core the
// process may run on.
extern int frontier_count_threads;

// Bytes the counter may hold at once, all counts of the process together;
// a count that would need more is split into parts counted one after
// another, which takes longer but never fails. Each count takes its part
// as it begins (all of it, for one on all threads; a quarter at most, for
// one counted alone beside others) and gives it back at its end; one that
// finds too little left waits for others to end, and one that runs short in
// a part of it goes again with all of it once the others have ended.
extern std::size_t frontier_count_budget;

// A count over at least this many fields, unless counted alone or unshown,
// publishes its share done in progress_count_done out of
// progress_count_total (COUNT_SHARE_UNITS): the records its layers have
// made so far of all they will make, step by step. Both are 0 again at its
// end, and progress_count_number counts such counts.
extern int frontier_count_progress_fields;

// States of fewer fields than this are counted on one thread.
extern int frontier_count_thread_fields;

// Set by a count that could not be done in the memory there is, not even
// its smallest part on one thread: its result is then of no use, and the
// search stops (search_stopped). Stays set for the rest of the run, with
// what that part needed and what was available, in bytes.
extern std::atomic<bool> frontier_count_short_of_memory;
extern std::atomic<std::uint64_t> frontier_count_needed_bytes;
extern std::atomic<std::uint64_t> frontier_count_available_bytes;

// Says that a count (or what the search keeps of one) was refused the memory
// it needed to begin: the search stops and the run ends saying so.
void frontier_count_not_started(std::size_t needed);

// A shortage as a count found it: what its smallest part needed and what
// was available, in bytes.
struct memory_shortage {
    bool short_of_memory = false;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// The records step `step` of the last count made in all its tasks: the
// count's work, which the number of threads does not change.
std::uint64_t frontier_count_step_records(int step);

// A thread that works ahead of the search's order (a worker of the
// scheduler) keeps its shortages in `sink` (nullptr: none) instead of
// stopping the search: the work before them in depth-first order is still
// to be reported, and only when the search comes to them do they count
// (raise_memory_shortage). count_fell_short tells whether the thread's sink
// holds one; its walk then stops, as the result of that count is of no use.
void keep_shortages_in(memory_shortage* sink);
bool count_fell_short();
// Sets the run's shortage figures above and stops the search.
void raise_memory_shortage(const memory_shortage& shortage);

// Of the last count on the calling thread (counts on other threads keep
// their own): how many parts (tasks) it was counted in, and the most bytes
// it held at once.
extern thread_local constinit std::atomic<int> frontier_count_parts_made;
// Groups of the last count that were counted side by side with others.
extern thread_local constinit std::atomic<int> frontier_count_groups_together;
// Of those, the groups dropped for want of room and counted again alone.
extern thread_local constinit std::atomic<int> frontier_count_groups_dropped;
// Of those, the groups small enough for a task's share each that went side
// by side where the room would have had them one after another.
extern thread_local constinit std::atomic<int> frontier_count_small_groups_together;
// Groups whose records of a layer went on to the last layer at once, apart
// from the rest of their layer, for want of room to hold it whole.
extern thread_local constinit std::atomic<int> frontier_count_groups_finished;
// Groups too large for a task through an interval, taken one step first.
extern thread_local constinit std::atomic<int> frontier_count_groups_stepped;
// Tasks whose 32-bit counts would have overflowed, counted again with 64.
extern thread_local constinit std::atomic<int> frontier_count_wide_retries;
extern thread_local constinit std::atomic<std::size_t> frontier_count_peak_memory;
// The shares of the parts it kept, of 1 for the whole count: each part's
// share is its parent's cut by the records each side is to make, and a
// group dropped gives its share back before it is counted again.
extern thread_local constinit double frontier_count_share_done;

// Test hook: the next `plans` plans fail, as for a state whose every order
// needs more slots than a record has; such a count goes by the knight's
// moves, a field fewer at a time, until a plan fits.
void frontier_count_refuse_plans(int plans);

// The completed paths with the knight's field at one end over the fields of
// `order` taken in that order (for checks that the order does not matter);
// PATH_COUNT_TOO_WIDE when the order needs more slots than a record has.
inline constexpr std::uint64_t PATH_COUNT_TOO_WIDE = ~std::uint64_t{0};
std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours);
