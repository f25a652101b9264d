#include "search/walk.h"

#include <mutex>

#include "frontier_count/frontier_count.h"
#include "memo_count/memo_count.h"
#include "progress/progress.h"
#include "search/tour_possible.h"
#include "search_stop/search_stop.h"

// One large count on all threads at a time, of courses or of tours: each may
// take the counter's whole memory budget.
static std::mutex shared_count_lock;

static int exact_alone_from = DEFAULT_EXACT_COUNT_FIELDS;
static int exact_shared_from = DEFAULT_SHARED_EXACT_COUNT_FIELDS;

int exact_count_fields() { return exact_alone_from; }

void set_exact_count_fields(int alone, int all_threads)
{
    exact_alone_from = alone > 0 ? alone : DEFAULT_EXACT_COUNT_FIELDS;
    exact_shared_from = all_threads > 0 ? all_threads : DEFAULT_SHARED_EXACT_COUNT_FIELDS;
}

// Held for a count of `size` free fields that runs on all threads.
static std::unique_lock<std::mutex> hold_for_shared_count(int size)
{
    std::unique_lock<std::mutex> hold(shared_count_lock, std::defer_lock);
    if (size >= exact_shared_from) hold.lock();
    return hold;
}

std::uint64_t counted_steps(int field, field_set free)
{
    const int size = field_count(free);
    if (size < exact_alone_from) return 2 * memo_count_courses(field, free);
    if (count_fell_short()) return 0;  // the walk is to stop: a look for tours below found no room
    if (size < exact_shared_from) return 2 * frontier_count_courses(field, free, count_manner::caller_alone);
    // Its steps come only at its end, all at once: meanwhile the status line
    // shows how far it has come (one at a time, under the hold).
    const std::unique_lock<std::mutex> hold = hold_for_shared_count(size);
    return 2 * frontier_count_courses(field, free, count_manner::shown);
}

static int tour_look_fields = DEFAULT_TOUR_LOOK_FIELDS;
static long tour_look_calls = DEFAULT_TOUR_LOOK_CALLS;

void set_tour_look(int fields, long calls)
{
    tour_look_fields = fields > 0 ? fields : DEFAULT_TOUR_LOOK_FIELDS;
    tour_look_calls = calls >= 0 ? calls : DEFAULT_TOUR_LOOK_CALLS;
}

// A large subtree that passes the quick test and holds no tour costs far
// more to count in the small parts the walk cuts it into than whole, and
// whether a tour lies below is cheap to find by comparison: most are found
// by the short look, the rest by a count of tours, far cheaper than one of
// courses.
bool no_tour_below(int field, field_set free, int extra_fields)
{
    if (!tour_possible(field, free)) return true;
    const int size = field_count(free);
    if (size < tour_look_fields + extra_fields || tour_found_quickly(field, free, tour_look_calls)) return false;
    const std::unique_lock<std::mutex> hold = hold_for_shared_count(size);
    // Such a count makes no trial moves, and the large ones take seconds: the
    // status line shows how far they have come (one at a time, under the hold).
    const count_manner manner = size >= exact_shared_from ? count_manner::shown : count_manner::unshown;
    return frontier_count_tours(field, free, manner) == 0;
}

static void walk_call(course_walk& walk, int depth);

// Step 4 of a call: every move in the fixed order to a free field.
static void walk_moves(course_walk& walk, int depth, int first_move)
{
    const int field = walk.course[depth];
    const move_list& moves = MOVES[field];
    walk.end_move[depth] = moves.count;
    for (int m = first_move; m < walk.end_move[depth]; ++m) {
        walk.move[depth] = static_cast<std::int8_t>(m);
        const int target = moves.target[m];
        if (!(walk.free & bit_of(target))) continue;
        walk.free &= ~bit_of(target);
        walk.course[depth + 1] = static_cast<std::int8_t>(target);
        if (walk.tours_left == 0) continue;  // the call would return at once; the target stays taken
        if (!no_tour_below(target, walk.free)) {
            walk_call(walk, depth + 1);  // frees its own field
        } else {
            // The whole subtree, and its field freed as its step 5 would.
            count_begins(walk.steps);
            walk.steps += counted_steps(target, walk.free);
            walk.free |= bit_of(target);
            walk.course[depth + 1] = IDLE_FIELD;
            // A count that found no room ends the walk of this thread's
            // work, whose later steps it no longer knows.
            if (count_fell_short()) walk.tours_left = 0;
        }
    }
    if (walk.end_move[depth] < moves.count) walk.on_handed_away(walk, depth);
}

static void walk_call(course_walk& walk, int depth)
{
    if (search_stopped.load(std::memory_order_relaxed)) walk.tours_left = 0;
    // Step 1: once enough tours are reported, a call returns at once.
    if (walk.tours_left == 0) return;
    // Step 2: the knight enters the field of this entry.
    ++walk.steps;
    if (--walk.polls_left == 0) {
        walk.polls_left = POLL_CALLS;
        walk.on_poll(walk, depth);
    }
    // Step 3: a full course is a tour.
    if (depth == FIELD_COUNT) {
        --walk.tours_left;
        walk.on_tour(walk);
    }
    // Step 4.
    walk_moves(walk, depth, 0);
    // Step 5: the knight's field is free again and its entry idle.
    walk.free |= bit_of(walk.course[depth]);
    walk.course[depth] = IDLE_FIELD;
    // Step 6: the knight leaves the field.
    ++walk.steps;
}

void walk_course(course_walk& walk, int depth) { walk_call(walk, depth); }
void walk_later_moves(course_walk& walk, int depth, int first_move) { walk_moves(walk, depth, first_move); }
