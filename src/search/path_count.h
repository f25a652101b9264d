// Exact counts of the courses and tours below a search state, by dynamic
// programming over the knight's moves among the free fields instead of
// walking the courses one by one. Fields are bit indices 0 to 48 (field
// number - 1). A count may use several threads; counts on different threads
// run apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Courses that start with the knight on `field` (not in `free`) and go on
// through free fields only, the course of the field alone included: the
// number of calls of the plain recursion in that subtree.
std::uint64_t count_courses_exact(int field, std::uint64_t free);

// The same on the calling thread alone; counts on different threads may run
// at the same time.
std::uint64_t count_courses_exact_alone(int field, std::uint64_t free);

// The same on all threads, without publishing its progress: for a count
// inside a search, which shows its own.
std::uint64_t count_courses_exact_quietly(int field, std::uint64_t free);

// Courses from `field` that visit every free field: 1 when `free` is empty,
// 0 when no tour is left below.
std::uint64_t count_tours_exact(int field, std::uint64_t free);

// The same on all threads, without publishing its progress.
std::uint64_t count_tours_exact_quietly(int field, std::uint64_t free);

// Worker threads of a count, at least 1; by default one for each core the
// process may run on.
extern int path_count_threads;

// Bytes the counter may hold at once; a count that would need more is split
// into parts counted one after another, which takes longer but never fails.
extern std::size_t path_count_memory_budget;

// Set from another thread to end a count early; its result is then of no use.
// The counter never clears it. A stopped search (search_stopped) ends its
// counts the same way.
extern std::atomic<bool> path_count_abort;

// A count over at least this many fields, unless counted alone, publishes
// the edge it has reached in progress_count_edge and progress_count_edges,
// and sets both to 0 at its end.
extern int path_count_progress_fields;

// States of fewer fields than this are counted on one thread.
extern int path_count_thread_fields;

// Of the last count: how many times a layer had to be split into parts, and
// the most bytes its records held at once.
extern std::atomic<int> path_count_parts_made;
extern std::atomic<std::size_t> path_count_peak_memory;
