#include "search/search.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "frontier_count/frontier_count.h"
#include "memo_count/memo_table.h"
#include "platform/clock.h"
#include "progress/progress.h"
#include "search/board.h"
#include "search/scheduler.h"
#include "search/tour_possible.h"
#include "search/walk.h"

void (*tour_found)() = nullptr;
void (*tours_found)(const settled_tour* tours, int count) = nullptr;

// The search visits the same courses in the same order as the plain recursion
// over the eight moves, and counts the same steps. It is faster because most
// of the tree cannot hold a tour: where no_tour_below says so, the subtree's
// courses are counted instead of walked (walk.cpp); on several cores the
// scheduler shares the walk out (scheduler.h).

static void read_run_state(course_walk& walk)
{
    walk.free = 0;
    for (int field = 0; field < FIELD_COUNT; ++field)
        if (!field_taken[field + 1]) walk.free |= bit_of(field);
    for (int i = 0; i <= FIELD_COUNT; ++i)
        walk.course[i] = on_board(course_letter[i], course_digit[i])
                             ? static_cast<std::int8_t>(field_index(course_letter[i], course_digit[i]))
                             : IDLE_FIELD;
    walk.steps = static_cast<std::uint64_t>(steps);
    // The plain search stops when solutions reaches solutions_wanted, which
    // it never does from above.
    walk.tours_left = solutions_wanted >= solutions ? solutions_wanted - solutions : INT64_MAX;
}

static void write_course(const std::int8_t* course)
{
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        const int field = course[i];
        course_letter[i] = field == IDLE_FIELD ? IDLE_LETTER : letter_of_field(field);
        course_digit[i] = field == IDLE_FIELD ? IDLE_DIGIT : digit_of_field(field);
    }
}

static void write_run_state(const course_walk& walk)
{
    for (int field = 0; field < FIELD_COUNT; ++field) field_taken[field + 1] = !(walk.free & bit_of(field));
    write_course(walk.course);
    steps = steps_as_double(walk.steps);
    progress_steps.store(walk.steps, std::memory_order_relaxed);
}

// A count that found no memory leaves the steps of every later tour
// unknown: none is found after it, and the run says why it ends. The tours
// before it are reported (on several threads the merger stops there).
static void report_tours(const settled_tour* tours, int count)
{
    // Counted before their console lines, so that the status line drawn
    // after them agrees with them.
    progress_tours.store(solutions + count, std::memory_order_relaxed);
    progress_steps.store(tours[count - 1].steps, std::memory_order_relaxed);
    if (tours_found) {
        tours_found(tours, count);
    } else {
        for (int i = 0; i < count; ++i) {
            write_course(tours[i].course);
            steps = steps_as_double(tours[i].steps);
            tour_found();
        }
    }
    progress_tours.store(solutions, std::memory_order_relaxed);
}

// A walk on one thread reports a tour at once when none was reported for
// report_hold_ms(); tours closer together wait, report_batch_tours() at most,
// and are reported together at the next look past the hold, or at the end.
static settled_tour lone_batch[REPORT_BATCH_TOURS];
static int lone_count = 0;
static long last_report_ms = 0;

static void report_lone_batch()
{
    if (lone_count == 0) return;
    report_tours(lone_batch, lone_count);
    lone_count = 0;
    last_report_ms = clock_milliseconds();
}

static bool hold_passed() { return clock_milliseconds() - last_report_ms >= report_hold_ms(); }

static void report_lone_tour(course_walk& walk)
{
    settled_tour& tour = lone_batch[lone_count++];
    std::memcpy(tour.course, walk.course, sizeof tour.course);
    tour.steps = walk.steps;
    if (lone_count == report_batch_tours() || hold_passed()) report_lone_batch();
}

// A walk on one thread hands nothing away; its looks tell the status display
// how far it has come, and report the tours that waited long enough.
static void publish_steps(course_walk& walk, int)
{
    progress_steps.store(walk.steps, std::memory_order_relaxed);
    if (lone_count > 0 && hold_passed()) report_lone_batch();
}

// The call at `depth` when no tour lies below it, as from a start field of
// the colour that a tour visits once less: all its courses counted at once,
// and its field freed and its entry idle as its steps 5 and 6 leave them.
static void count_whole_call(course_walk& walk, int depth)
{
    const int field = walk.course[depth];
    count_begins(walk.steps);
    if (field_count(walk.free) >= WHOLE_FIELD_FRONTIER_FIELDS) {
        progress_search_is_count.store(true, std::memory_order_relaxed);
        walk.steps += 2 * frontier_count_courses(field, walk.free);
        progress_search_is_count.store(false, std::memory_order_relaxed);
    } else {
        prepare_memo_table();
        walk.steps += counted_steps(field, walk.free);
    }
    walk.free |= bit_of(field);
    walk.course[depth] = IDLE_FIELD;
}

// A walk on one thread counts every step in order: the steps of a count
// under way are in the totals as they are told.
static void show_lone_steps(void*, std::uint64_t steps) { raise_figure(progress_steps_live, steps); }

void knight_move(int depth)
{
    course_walk walk;
    read_run_state(walk);
    walk.on_tour = report_lone_tour;
    walk.owner = nullptr;
    walk.polls_left = POLL_CALLS;
    walk.on_poll = publish_steps;
    walk.on_handed_away = nullptr;
    if (walk.tours_left == 0) return;                          // the plain call returns at once
    last_report_ms = clock_milliseconds() - report_hold_ms();  // the first tour is reported at once
    const int field = walk.course[depth];
    progress_steps_live.store(walk.steps, std::memory_order_relaxed);  // a search anew
    show_live_steps_with(show_lone_steps, nullptr);
    if (!colours_fit(field, walk.free) || !tour_possible(field, walk.free)) {
        count_whole_call(walk, depth);
    } else {
        // Only a walk needs the memo table: a whole tree counted at once
        // never reserves its address space.
        prepare_memo_table();
        if (!parallel_walk(walk, depth, report_tours)) walk_course(walk, depth);
    }
    show_live_steps_with(nullptr, nullptr);
    report_lone_batch();
    write_run_state(walk);
}
