#include "search/search.h"

#include <cstdint>

#include "search/board.h"
#include "search/course_count.h"
#include "search/geometry.h"
#include "search/progress.h"
#include "search/tour_possible.h"

void (*tour_found)() = nullptr;

// The search visits the same courses in the same order as the plain recursion
// over the eight moves, and counts the same steps. It is faster because most
// of the tree cannot hold a tour: where tour_possible says so, the subtree's
// courses are counted instead of walked.
//
// It keeps its own view of the run state, in field indices: the free fields
// as a set and the course as one index per entry. The run state is written
// from it where others read it: at a tour and at the end.

static constexpr int IDLE_FIELD = -1;  // a course entry without a field

static field_set free_fields;
static int course_field[FIELD_COUNT + 1];
static std::uint64_t step_count;

// A double that is only ever increased by 1.0 stops at 2^53.
static double steps_value(std::uint64_t count)
{
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
    return static_cast<double>(count < LIMIT ? count : LIMIT);
}

static void read_run_state()
{
    free_fields = 0;
    for (int field = 0; field < FIELD_COUNT; ++field)
        if (!field_taken[field + 1]) free_fields |= bit_of(field);
    for (int i = 0; i <= FIELD_COUNT; ++i)
        course_field[i] = on_board(course_letter[i], course_digit[i]) ? field_index(course_letter[i], course_digit[i])
                                                                      : IDLE_FIELD;
    step_count = static_cast<std::uint64_t>(steps);
}

static void write_course()
{
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        const int field = course_field[i];
        course_letter[i] = field == IDLE_FIELD ? IDLE_LETTER : letter_of_field(field);
        course_digit[i] = field == IDLE_FIELD ? IDLE_DIGIT : digit_of_field(field);
    }
}

static void write_run_state()
{
    for (int field = 0; field < FIELD_COUNT; ++field) field_taken[field + 1] = !(free_fields & bit_of(field));
    write_course();
    steps = steps_value(step_count);
}

static void report_tour()
{
    write_course();
    steps = steps_value(step_count);
    progress_steps.store(step_count, std::memory_order_relaxed);
    tour_found();
    progress_tours.store(solutions, std::memory_order_relaxed);
}

static void search_course(int depth)
{
    // Step 1: once enough tours are reported, a call returns at once.
    if (solutions == solutions_wanted) return;
    // Step 2: the knight enters the field of this entry.
    ++step_count;
    // Step 3: a full course is a tour.
    if (depth == FIELD_COUNT) report_tour();
    // Step 4: every move in the fixed order to a free field.
    const int field = course_field[depth];
    const move_list& moves = MOVES[field];
    for (int m = 0; m < moves.count; ++m) {
        const int target = moves.target[m];
        if (!(free_fields & bit_of(target))) continue;
        free_fields &= ~bit_of(target);
        course_field[depth + 1] = target;
        if (solutions == solutions_wanted) continue;  // the call would return at once; the target stays taken
        if (tour_possible(target, free_fields)) {
            search_course(depth + 1);  // frees its own field
        } else {
            // The whole subtree, entered and left once per call, and its
            // field freed as its step 5 would.
            step_count += 2 * count_courses(target, free_fields);
            free_fields |= bit_of(target);
            course_field[depth + 1] = IDLE_FIELD;
        }
    }
    // Step 5: the knight's field is free again and its entry idle.
    free_fields |= bit_of(field);
    course_field[depth] = IDLE_FIELD;
    // Step 6: the knight leaves the field.
    ++step_count;
}

void knight_move(int depth)
{
    read_run_state();
    search_course(depth);
    write_run_state();
    progress_steps.store(step_count, std::memory_order_relaxed);
}
