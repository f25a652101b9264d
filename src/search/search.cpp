#include "search/search.h"

#include <cstdint>
#include <mutex>

#include "frontier_count/frontier_count.h"
#include "memo_count/memo_table.h"
#include "progress/progress.h"
#include "search/board.h"
#include "search/scheduler.h"
#include "search/tour_possible.h"
#include "search/walk.h"

void (*tour_found)() = nullptr;

// The search visits the same courses in the same order as the plain recursion
// over the eight moves, and counts the same steps. It is faster because most
// of the tree cannot hold a tour: where no_tour_below says so, the subtree's
// courses are counted instead of walked (walk.cpp); on several cores the
// scheduler shares the walk out (scheduler.cpp).

// A double that is only ever increased by 1.0 stops at 2^53.
static double steps_value(std::uint64_t count)
{
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
    return static_cast<double>(count < LIMIT ? count : LIMIT);
}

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
    steps = steps_value(walk.steps);
    progress_steps.store(walk.steps, std::memory_order_relaxed);
}

static void report_tour(const std::int8_t* course, std::uint64_t step_count)
{
    // A count that found no memory leaves the steps of every later tour
    // unknown: none is reported after it, and the run says why it ends.
    if (frontier_count_short_of_memory.load()) return;
    write_course(course);
    steps = steps_value(step_count);
    progress_steps.store(step_count, std::memory_order_relaxed);
    // Counted before its console line, so that the status line drawn after
    // the line agrees with it.
    progress_tours.store(solutions + 1, std::memory_order_relaxed);
    tour_found();
}

static void report_lone_tour(course_walk& walk) { report_tour(walk.course, walk.steps); }

// A walk on one thread hands nothing away; its looks tell the status display
// how far it has come.
static void publish_steps(course_walk& walk, int) { progress_steps.store(walk.steps, std::memory_order_relaxed); }

// The call at `depth` when no tour lies below it, as from a start field of
// the colour that a tour visits once less: all its courses counted at once,
// and its field freed and its entry idle as its steps 5 and 6 leave them.
static void count_whole_call(course_walk& walk, int depth)
{
    const int field = walk.course[depth];
    if (field_count(walk.free) >= WHOLE_FIELD_FRONTIER_FIELDS) {
        walk.steps += 2 * frontier_count_courses(field, walk.free);
    } else {
        prepare_memo_table();
        walk.steps += counted_steps(field, walk.free);
    }
    walk.free |= bit_of(field);
    walk.course[depth] = IDLE_FIELD;
}

void knight_move(int depth)
{
    course_walk walk;
    read_run_state(walk);
    walk.on_tour = report_lone_tour;
    walk.owner = nullptr;
    walk.polls_left = POLL_CALLS;
    walk.on_poll = publish_steps;
    walk.on_handed_away = nullptr;
    if (walk.tours_left == 0) return;  // the plain call returns at once
    const int field = walk.course[depth];
    if (!colours_fit(field, walk.free) || !tour_possible(field, walk.free)) {
        count_whole_call(walk, depth);
    } else {
        // Only a walk needs the memo table: a whole tree counted at once
        // never reserves its address space.
        prepare_memo_table();
        if (!parallel_walk(walk, depth, report_tour)) walk_course(walk, depth);
    }
    write_run_state(walk);
}
