// The search's contract: one walk of the search tree, the recursion over the
// eight moves on a state of its own, so that several threads can each walk a
// part of the tree; and the counts that stand in for the subtrees without a
// tour. The walk makes the same steps and finds the same tours in the same
// order as the plain recursion; the scheduler and knight_move build on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "geometry/geometry.h"
#include "tuning/tuning.h"

inline constexpr std::int8_t IDLE_FIELD = -1;  // a course entry without a field

struct course_walk {
    field_set free;                       // the fields not taken
    std::int8_t course[FIELD_COUNT + 1];  // the field of each course entry, or IDLE_FIELD
    std::uint64_t steps;                  // trial steps counted by this walk
    std::int64_t tours_left;              // the walk stops once this reaches 0
    void (*on_tour)(course_walk& walk);   // with the course in place, steps counted
    void* owner;                          // whatever the callbacks need
    // Other threads may take work from a walk: the move each call is at,
    // the move it ends before (lowered when its later moves are handed
    // away), and a look every POLL_CALLS calls at whether to hand some away
    // (or, for a walk alone, to tell how far it has come).
    std::int8_t move[FIELD_COUNT + 1];
    std::int8_t end_move[FIELD_COUNT + 1];
    int polls_left;
    void (*on_poll)(course_walk& walk, int depth);
    void (*on_handed_away)(course_walk& walk, int depth);  // the call at depth has done its own moves
};

// The plain recursion's call for the entry at `depth`, whose field is taken:
// the same steps, the same tours in the same order, the same state left.
void walk_course(course_walk& walk, int depth);

// The moves from `first_move` on of the call at `depth`, without its own
// steps: the part of a call that was handed away.
void walk_later_moves(course_walk& walk, int depth, int first_move);

// The courses below a state, counted without walking them: the steps of
// that subtree, twice its number of calls, as the plain recursion makes them
// when no tour ends it early (below a state without a tour, always).
std::uint64_t counted_steps(int field, field_set free);

// Subtrees of this many free fields and more are counted by the exact
// counter, on the thread that meets them; from the second number on, on all
// threads, one such count at a time. Below the first, by the memoised
// counter, which is faster there. Tests set both low; 0 goes back to these.
int exact_count_fields();
void set_exact_count_fields(int alone, int all_threads);

// Whether the subtree of the knight on `field` holds no tour and may be
// counted. The quick test decides most; a large subtree that it lets
// through, of this many free fields and more, is looked into: a short look
// for a tour of this many calls, and where that finds none, the exact count
// of its tours. Tests set both low; fields 0 and calls -1 go back to these.
// The walker that hands out work to other threads looks only from larger
// subtrees, as no work is handed out while it looks.
bool no_tour_below(int field, field_set free, int extra_fields = 0);
void set_tour_look(int fields, long calls);
