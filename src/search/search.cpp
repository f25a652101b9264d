#include "search/search.h"

#include <cstdint>
#include <mutex>

#include "search/board.h"
#include "search/course_count.h"
#include "search/course_walk.h"
#include "search/memo_table.h"
#include "search/parallel_search.h"
#include "search/path_count.h"
#include "search/progress.h"
#include "search/tour_possible.h"

void (*tour_found)() = nullptr;
std::atomic<bool> search_stopped{false};

// The search visits the same courses in the same order as the plain recursion
// over the eight moves, and counts the same steps. It is faster because most
// of the tree cannot hold a tour: where no_tour_below says so, the subtree's
// courses are counted instead of walked.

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
    if (size < exact_alone_from) return 2 * count_courses(field, free);
    if (size < exact_shared_from) return 2 * count_courses_exact_alone(field, free);
    const std::unique_lock<std::mutex> hold = hold_for_shared_count(size);
    return 2 * count_courses_exact_quietly(field, free);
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
    return count_tours_exact_quietly(field, free) == 0;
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
            walk.steps += counted_steps(target, walk.free);
            walk.free |= bit_of(target);
            walk.course[depth + 1] = IDLE_FIELD;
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

// A double that is only ever increased by 1.0 stops at 2^53.
static double steps_value(std::uint64_t count)
{
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
    return static_cast<double>(count < LIMIT ? count : LIMIT);
}

void read_run_state(course_walk& walk)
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

void write_run_state(const course_walk& walk)
{
    for (int field = 0; field < FIELD_COUNT; ++field) field_taken[field + 1] = !(walk.free & bit_of(field));
    write_course(walk.course);
    steps = steps_value(walk.steps);
    progress_steps.store(walk.steps, std::memory_order_relaxed);
}

void report_tour(const std::int8_t* course, std::uint64_t step_count)
{
    write_course(course);
    steps = steps_value(step_count);
    progress_steps.store(step_count, std::memory_order_relaxed);
    tour_found();
    progress_tours.store(solutions, std::memory_order_relaxed);
}

static void report_lone_tour(course_walk& walk) { report_tour(walk.course, walk.steps); }

// A walk on one thread hands nothing away; its looks tell the status display
// how far it has come.
static void publish_steps(course_walk& walk, int) { progress_steps.store(walk.steps, std::memory_order_relaxed); }

// From this many free fields on, the exact counter beats the memoised one on
// a whole tree without a tour.
static constexpr int EXACT_COUNT_FIELDS = 30;

// The call at `depth` when no tour lies below it, as from a start field of
// the colour that a tour visits once less: all its courses counted at once,
// and its field freed and its entry idle as its steps 5 and 6 leave them.
static void count_whole_call(course_walk& walk, int depth)
{
    const int field = walk.course[depth];
    walk.steps += field_count(walk.free) >= EXACT_COUNT_FIELDS ? 2 * count_courses_exact(field, walk.free)
                                                                 : counted_steps(field, walk.free);
    walk.free |= bit_of(field);
    walk.course[depth] = IDLE_FIELD;
}

void knight_move(int depth)
{
    prepare_memo_table();
    course_walk walk;
    read_run_state(walk);
    walk.on_tour = report_lone_tour;
    walk.owner = nullptr;
    walk.polls_left = POLL_CALLS;
    walk.on_poll = publish_steps;
    walk.on_handed_away = nullptr;
    if (walk.tours_left == 0) return;  // the plain call returns at once
    const int field = walk.course[depth];
    if (!colours_fit(field, walk.free) || !tour_possible(field, walk.free)) count_whole_call(walk, depth);
    else if (!parallel_walk(walk, depth)) walk_course(walk, depth);
    write_run_state(walk);
}
