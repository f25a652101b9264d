// The search on every core, with the same tours, in the same order, at the
// same step counts as the walk on one: a walker follows the tree in the
// fixed order down to the split depth and hands out each subtree below it as
// a work item; workers search the items; the calling thread takes finished
// items in order, adds up their steps and reports their tours.
#pragma once

#include "search/settled_tour.h"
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

// A subtree without a tour that a work item or piece is to count is shared
// out as its moves' subtrees from this many free fields on
// (SHARE_COUNT_FIELDS unless set; tests set it low, 0 goes back).
void set_share_count_fields(int fields);

// Tests: thread starts from the `from`-th on (0 the walker, then the
// workers) fail as they do on a system out of threads (std::system_error),
// or out of memory (std::bad_alloc); -1 refuses none.
void set_refused_threads(int from, bool as_bad_alloc = false);

// Tests: a worker that finds the tour with this course (FIELD_COUNT + 1
// entries, as in settled_tour) cannot keep it, as if the system refused its
// memory; nullptr keeps every tour.
void set_unkept_tour(const std::int8_t* course);

// Tours settled together go out together, at most `tours` at a time
// (REPORT_BATCH_TOURS at most); a walk on one thread holds a tour back for
// `hold_ms` at most. Tests lower the batch and lengthen the hold so that
// full batches come often; 0 goes back to the tuned values.
void set_report_batch(int tours, long hold_ms);
int report_batch_tours();
long report_hold_ms();

// Reports tours settled together, in order.
using tour_report = void (*)(const settled_tour* tours, int count);

// The walk from `depth` on every core, as walk_course would make it, with
// the tours reported through `report` in order, on the calling thread, and
// those settled together in one call. False, with nothing done, where one
// thread is to walk it, or no thread could be started to help.
bool parallel_walk(course_walk& walk, int depth, tour_report report);
