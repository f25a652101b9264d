// The search on every core, with the same tours, in the same order, at the
// same step counts as the walk on one: a walker follows the tree in the
// fixed order down to the split depth and hands out each subtree below it as
// a work item; workers search the items; the calling thread takes finished
// items in order, adds up their steps and reports their tours.
#pragma once

#include "search/walk.h"
#include "tuning/tuning.h"

// How many threads search, and count inside the search: one for each core
// the process may run on unless set (tests and the benchmark set it; 0 goes
// back to the cores).
int search_threads();
void set_search_threads(int threads);

// The depth of the work items' first entries (DEFAULT_SPLIT_DEPTH unless set).
int split_depth();
void set_split_depth(int depth);

// Busy workers hand work away to waiting ones; tests have them hand away
// whatever they can, at every look.
void set_always_hand_away(bool always);

// Reports one tour: its whole course, and the steps counted when the plain
// recursion reaches it.
using tour_report = void (*)(const std::int8_t* course, std::uint64_t steps);

// The walk from `depth` on every core, as walk_course would make it, with
// each tour reported through `report` in order, on the calling thread.
// False, with nothing done, where one thread is to walk it.
bool parallel_walk(course_walk& walk, int depth, tour_report report);
