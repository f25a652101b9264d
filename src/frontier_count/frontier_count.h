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

// Bytes the counter may hold at once; a count that would need more is split
// into parts counted one after another, which takes longer but never fails.
extern std::size_t frontier_count_budget;

// A count over at least this many fields, unless counted alone or unshown,
// publishes its share done in progress_count_done out of
// progress_count_total (COUNT_SHARE_UNITS), estimated from its plan's cost
// model, task by task. Both are 0 again at its end.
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

// Of the last count: how many parts (tasks) it was counted in, and the most
// bytes it held at once.
extern std::atomic<int> frontier_count_parts_made;
// Groups of the last count that were counted side by side with others.
extern std::atomic<int> frontier_count_groups_together;
// Of those, the groups dropped for want of room and counted again alone.
extern std::atomic<int> frontier_count_groups_dropped;
extern std::atomic<std::size_t> frontier_count_peak_memory;
// The records step `step` of the last count made in all its tasks: the
// count's work, which the number of threads does not change.
std::uint64_t frontier_count_step_records(int step);

// Test hooks: the n-th allocation of the counter from now on fails (0: none);
// threads of a count cannot be started; whether the failure set is still to
// come.
void frontier_count_fail_allocation(long n);
void frontier_count_refuse_threads(bool refuse);
bool frontier_count_failure_pending();

// The completed paths with the knight's field at one end over the fields of
// `order` taken in that order (for checks that the order does not matter);
// PATH_COUNT_TOO_WIDE when the order needs more slots than a record has.
inline constexpr std::uint64_t PATH_COUNT_TOO_WIDE = ~std::uint64_t{0};
std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours);
