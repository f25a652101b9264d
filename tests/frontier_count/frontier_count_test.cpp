// The exact course and tour counter against walks course by course, on
// states small enough to walk, and against itself under the board's
// symmetries, other field orders, thread counts and memory budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_memory.h"
#include "frontier_count/frontier_order.h"
#include "progress/progress.h"
#include "search_stop/search_stop.h"
#include "support/random_course.h"
#include "support/walked_tours.h"

namespace {

constexpr int SIDE = 7;
constexpr std::uint64_t ALL = (std::uint64_t{1} << 49) - 1;

std::uint64_t bit(int field) { return std::uint64_t{1} << field; }

// Field index of a name such as "c5".
int at(const char* name) { return (name[0] - 'a') * SIDE + (name[1] - '1'); }

std::uint64_t fields_of(std::initializer_list<const char*> names)
{
    std::uint64_t set = 0;
    for (const char* name : names) set |= bit(at(name));
    return set;
}

// Courses from `field` through `free`, walked one by one; stops counting
// past `limit` (the result is then limit + 1 or more).
std::uint64_t walk_courses(int field, std::uint64_t free, std::uint64_t limit, std::uint64_t& walked)
{
    ++walked;
    std::uint64_t count = 1;
    for (std::uint64_t n = KNIGHT_TARGETS[field] & free; n && walked <= limit; n &= n - 1) {
        const int target = std::countr_zero(n);
        count += walk_courses(target, free & ~bit(target), limit, walked);
    }
    return count;
}

using state = course_end;

int parts_of(std::uint64_t free)
{
    int parts = 0;
    for (; free; ++parts) free &= ~connected_fields(free & -free, free, free);
    return parts;
}

std::string describe(const state& s)
{
    return "knight on bit " + std::to_string(s.field) + ", free " + std::to_string(s.free);
}

// The eight symmetries of the board, applied to one field.
int mirrored(int field, int symmetry)
{
    int letter = field / SIDE, digit = field % SIDE;
    if (symmetry & 1) letter = SIDE - 1 - letter;
    if (symmetry & 2) digit = SIDE - 1 - digit;
    if (symmetry & 4) std::swap(letter, digit);
    return letter * SIDE + digit;
}

std::uint64_t mirrored_set(std::uint64_t set, int symmetry)
{
    std::uint64_t image = 0;
    for (; set; set &= set - 1) image |= bit(mirrored(std::countr_zero(set), symmetry));
    return image;
}

// Restores the settings a test changes.
class PathCount : public ::testing::Test {
protected:
    void SetUp() override
    {
        threads = frontier_count_threads;
        budget = frontier_count_budget;
        progress_fields = frontier_count_progress_fields;
        thread_fields = frontier_count_thread_fields;
    }
    void TearDown() override
    {
        frontier_count_threads = threads;
        frontier_count_budget = budget;
        frontier_count_progress_fields = progress_fields;
        frontier_count_thread_fields = thread_fields;
        search_stopped = false;
        frontier_count_short_of_memory = false;
        frontier_count_fail_allocation(0);
        frontier_count_refuse_threads(false);
        frontier_count_refuse_plans(0);
    }
    int threads = 0;
    std::size_t budget = 0;
    int progress_fields = 0;
    int thread_fields = 0;
};

TEST_F(PathCount, TinyStatesByHand)
{
    struct tiny {
        const char* name;
        const char* knight;
        std::uint64_t free;
        std::uint64_t courses, tours;
    };
    const tiny CASES[] = {
        {"nothing free", "d4", 0, 1, 1},
        {"knight walled in: its targets taken", "a1", ALL & ~fields_of({"a1", "b3", "c2"}), 1, 0},
        {"free fields out of reach only", "a1", fields_of({"g7", "e6"}), 1, 0},
        {"one free neighbour", "a1", fields_of({"b3"}), 2, 1},
        {"a chain of two", "a1", fields_of({"b3", "c5"}), 3, 1},
        {"two neighbours, no link between them", "a1", fields_of({"b3", "c2"}), 3, 0},
        {"a chain with a field beyond reach", "a1", fields_of({"b3", "c5", "g1"}), 3, 0},
        {"b3 leads on to three dead ends", "a1", fields_of({"b3", "a5", "c5", "d4"}), 5, 0},
    };
    for (const tiny& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frontier_count_courses(at(c.knight), c.free), c.courses);
        EXPECT_EQ(frontier_count_tours(at(c.knight), c.free), c.tours);
    }
}

// The walks on every state with up to a few free fields near a corner.
TEST_F(PathCount, AllSmallCornerStates)
{
    const std::uint64_t corner = fields_of({"a1", "a2", "a3", "b1", "b2", "b3", "c1", "c2", "c3", "b4", "d2"});
    const std::vector<int> inside = [&] {
        std::vector<int> f;
        for (std::uint64_t s = corner; s; s &= s - 1) f.push_back(std::countr_zero(s));
        return f;
    }();
    int checked = 0;
    for (int knight : inside)
        for (std::uint64_t pick = 0; pick < (std::uint64_t{1} << inside.size()); ++pick) {
            std::uint64_t free = 0;
            for (std::size_t i = 0; i < inside.size(); ++i)
                if (pick >> i & 1) free |= bit(inside[i]);
            if (free & bit(knight)) continue;
            std::uint64_t walked = 0;
            ASSERT_EQ(frontier_count_courses(knight, free), walk_courses(knight, free, ~std::uint64_t{0}, walked))
                << describe({knight, free});
            ASSERT_EQ(frontier_count_tours(knight, free), walk_tours(knight, free)) << describe({knight, free});
            ++checked;
        }
    EXPECT_EQ(checked, 11 * 1024);
}

// Random courses of both colours, cut to leave 15 to 25 free fields, where
// the walk is short enough.
TEST_F(PathCount, AgreesWithTheWalkOnCutCourses)
{
    std::mt19937 random(7);
    constexpr std::uint64_t LIMIT = 1500000;
    int compared = 0, with_tour = 0;
    bool colour_seen[2] = {};
    for (int trial = 0; trial < 120 && compared < 40; ++trial) {
        const state s = random_cut_course(random, 15 + trial % 11);
        std::uint64_t walked = 0;
        const std::uint64_t courses = walk_courses(s.field, s.free, LIMIT, walked);
        if (walked > LIMIT) continue;
        SCOPED_TRACE(describe(s));
        ASSERT_EQ(frontier_count_courses(s.field, s.free), courses);
        const std::uint64_t tours = walk_tours(s.field, s.free);
        ASSERT_EQ(frontier_count_tours(s.field, s.free), tours);
        ++compared;
        with_tour += tours > 0;
        colour_seen[(s.field / SIDE + s.field % SIDE) % 2] = true;
    }
    EXPECT_GE(compared, 30);
    EXPECT_GE(with_tour, 5);
    EXPECT_TRUE(colour_seen[0] && colour_seen[1]);
}

// Free fields scattered over the whole board fall into several parts; only
// the knight's part counts.
TEST_F(PathCount, AgreesWithTheWalkWhenTheFreeFieldsFallApart)
{
    std::mt19937 random(11);
    constexpr std::uint64_t LIMIT = 1500000;
    int compared = 0;
    for (int trial = 0; trial < 200 && compared < 30; ++trial) {
        const int field = static_cast<int>(random() % 49);
        std::uint64_t free = 0;
        for (int f = 0; f < 49; ++f)
            if (f != field && random() % 100 < 45) free |= bit(f);
        if (parts_of(free) < 3) continue;
        std::uint64_t walked = 0;
        const std::uint64_t courses = walk_courses(field, free, LIMIT, walked);
        if (walked > LIMIT) continue;
        SCOPED_TRACE(describe({field, free}));
        ASSERT_EQ(frontier_count_courses(field, free), courses);
        ASSERT_EQ(frontier_count_tours(field, free), walk_tours(field, free));
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

// The 5x5 corner of the board is a 5x5 board of its own: 1728 directed open
// tours in all, a published number; and its courses as walked.
TEST_F(PathCount, FiveByFiveBoard)
{
    std::uint64_t board = 0;
    for (int letter = 0; letter < 5; ++letter)
        for (int digit = 0; digit < 5; ++digit) board |= bit(letter * SIDE + digit);
    std::uint64_t tours = 0;
    for (std::uint64_t s = board; s; s &= s - 1) {
        const int field = std::countr_zero(s);
        tours += frontier_count_tours(field, board & ~bit(field));
    }
    EXPECT_EQ(tours, 1728u);
    std::uint64_t walked = 0;
    EXPECT_EQ(frontier_count_courses(at("c3"), board & ~bit(at("c3"))),
              walk_courses(at("c3"), board & ~bit(at("c3")), ~std::uint64_t{0}, walked));
}

// A mirrored or turned state has as many courses and tours.
TEST_F(PathCount, BoardSymmetriesKeepTheCounts)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 6; ++trial) {
        const state s = random_cut_course(random, 20 + trial % 3);
        SCOPED_TRACE(describe(s));
        const std::uint64_t courses = frontier_count_courses(s.field, s.free);
        const std::uint64_t tours = frontier_count_tours(s.field, s.free);
        for (int symmetry = 1; symmetry < 8; ++symmetry) {
            const int field = mirrored(s.field, symmetry);
            const std::uint64_t free = mirrored_set(s.free, symmetry);
            EXPECT_EQ(frontier_count_courses(field, free), courses) << "symmetry " << symmetry;
            EXPECT_EQ(frontier_count_tours(field, free), tours) << "symmetry " << symmetry;
        }
    }
}

// The order the fields are taken in changes the records, never the count.
TEST_F(PathCount, AnyFieldOrderGivesTheSameCount)
{
    std::mt19937 random(3);
    int orders = 0;
    for (int trial = 0; trial < 8; ++trial) {
        const state s = random_cut_course(random, 10 + trial);
        SCOPED_TRACE(describe(s));
        const std::uint64_t fields = s.free | bit(s.field);
        std::vector<std::int8_t> order;
        for (std::uint64_t f = fields; f; f &= f - 1) order.push_back(static_cast<std::int8_t>(std::countr_zero(f)));
        const std::uint64_t all_courses = frontier_count_courses(s.field, s.free);
        const std::uint64_t tours = frontier_count_tours(s.field, s.free);
        const bool connected = parts_of(fields) == 1;
        for (int shuffle = 0; shuffle < 4; ++shuffle) {
            std::shuffle(order.begin(), order.end(), random);
            const std::uint64_t paths =
                count_paths_in_order(s.field, order.data(), static_cast<int>(order.size()), false);
            if (paths == PATH_COUNT_TOO_WIDE) continue;
            ++orders;
            if (connected) {
                EXPECT_EQ(paths + 1, all_courses);
            }
            EXPECT_EQ(count_paths_in_order(s.field, order.data(), static_cast<int>(order.size()), true),
                      s.free ? tours : 0);
        }
    }
    EXPECT_GE(orders, 16);
}

// The budget out of the memory the process may use, by what bounds it: a
// share on a machine, three quarters under the process's own limits (past
// which a block is only refused), and in a container what is left once the memo
// table's share, the margin and the heap's slack are set aside, so that
// the counter at its budget never takes the process past the limit.
TEST(CountBudget, FollowsWhatBoundsTheMemory)
{
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20, GIB = std::uint64_t{1} << 30;
    struct budget_case {
        const char* name;
        std::uint64_t usable;
        memory_bound bound;
        std::uint64_t budget;
    };
    const budget_case cases[] = {
        {"a machine's memory: three eighths", GIB, memory_bound::machine, 384 * MIB},
        {"a large machine: at most 1 GiB", 64 * GIB, memory_bound::machine, GIB},
        {"ulimit -v or -d: three quarters", GIB, memory_bound::own_limit, 768 * MIB},
        // 768 less 96 for the memo table and 24 of margin, less a sixteenth.
        {"a 768 MiB container", 768 * MIB, memory_bound::container, 648 * MIB / 16 * 15},
        {"a 96 MiB container", 96 * MIB, memory_bound::container, 60 * MIB / 16 * 15},
        {"a container smaller than the margin", 26 * MIB, memory_bound::container, 0},
        {"nothing left", 0, memory_bound::container, 0},
        {"a large container: at most 1 GiB", 16 * GIB, memory_bound::container, GIB},
    };
    for (const budget_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_budget_for(c.usable, c.bound), c.budget);
        if (c.bound == memory_bound::container && c.budget > 0) {
            EXPECT_LE(c.budget + container_reserve_for(c.usable), c.usable) << "past the container's limit";
        }
    }
    EXPECT_EQ(container_reserve_for(768 * MIB), 120 * MIB);
    EXPECT_EQ(container_reserve_for(64 * GIB), 536 * MIB) << "the memo table's share is at most 512 MiB";
}

// States counted on several threads, and with a budget below what the
// count takes, in parts.
TEST_F(PathCount, ThreadsAndBudgetsGiveTheSameCount)
{
    std::mt19937 random(13);
    frontier_count_thread_fields = 1;
    for (int trial = 0; trial < 2; ++trial) {
        const state s = random_cut_course(random, 27 + trial);
        SCOPED_TRACE(describe(s));
        frontier_count_threads = 1;
        const std::uint64_t courses = frontier_count_courses(s.field, s.free);
        const std::size_t peak = frontier_count_peak_memory;
        EXPECT_EQ(frontier_count_parts_made, 0);
        const std::uint64_t tours = frontier_count_tours(s.field, s.free);
        for (int threads : {3, 8}) {
            frontier_count_threads = threads;
            EXPECT_EQ(frontier_count_courses(s.field, s.free), courses) << threads << " threads";
            EXPECT_EQ(frontier_count_tours(s.field, s.free), tours) << threads << " threads";
        }
        for (int threads : {1, 4}) {
            frontier_count_threads = threads;
            frontier_count_budget = peak / 2;
            EXPECT_EQ(frontier_count_courses(s.field, s.free), courses) << threads << " threads, half the memory";
            EXPECT_GT(frontier_count_parts_made, 0) << "the budget should have forced parts";
            EXPECT_NEAR(frontier_count_share_done, 1.0, 1e-9) << "the parts' shares add up to the whole";
            // Past the budget only the bookkeeping of the parts, a few kB.
            EXPECT_LE(frontier_count_peak_memory, frontier_count_budget + 16384) << threads << " threads";
            frontier_count_budget = budget;
        }
    }
}

// What counts of a state in parts of its memory did.
struct part_figures {
    int small = 0;           // groups counted side by side as small ones
    int finished = 0;        // groups taken on to the end apart
    int exact_finished = 0;  // exact counts that took some so
};

// Counts of a state in 1/part of the memory it takes in `whole`, for each
// part and thread count: exact, and with shares that add up to the whole,
// wherever they do not end short of memory.
part_figures count_in_parts_of_its_memory(const state& s, std::size_t whole, std::initializer_list<std::size_t> parts,
                                          std::initializer_list<int> thread_counts)
{
    frontier_count_threads = 1;
    frontier_count_budget = whole;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    const std::size_t peak = frontier_count_peak_memory;
    part_figures made;
    for (const std::size_t part : parts) {
        for (int threads : thread_counts) {
            frontier_count_threads = threads;
            frontier_count_budget = peak / part;
            const std::uint64_t counted = frontier_count_courses(s.field, s.free);
            if (frontier_count_short_of_memory) {
                frontier_count_short_of_memory = false;
                search_stopped = false;
                continue;
            }
            EXPECT_EQ(counted, courses) << threads << " threads, 1/" << part << " of the memory";
            EXPECT_NEAR(frontier_count_share_done, 1.0, 1e-9) << threads << " threads, 1/" << part << " of the memory";
            made.small += frontier_count_small_groups_together;
            made.finished += frontier_count_groups_finished;
            made.exact_finished += frontier_count_groups_finished > 0;
        }
    }
    frontier_count_budget = whole;
    return made;
}

// Budgets too small to hold a layer that a cut needs whole: groups of it
// go on to the last layer at once, apart from the rest, and groups that
// meet again afterwards take the records they share on each. Exact all
// the same, on one thread and on several.
TEST_F(PathCount, GroupsTakenToTheEndApartGiveTheSameCount)
{
    std::mt19937 random(29);
    frontier_count_thread_fields = 1;
    int finished = 0, exact = 0;
    for (int trial = 0; trial < 3; ++trial) {
        const state s = random_cut_course(random, 28 + trial);
        SCOPED_TRACE(describe(s));
        const part_figures made = count_in_parts_of_its_memory(s, budget, {4, 8, 16}, {1, 4});
        finished += made.finished;
        exact += made.exact_finished;
    }
    EXPECT_GT(finished, 0) << "the budgets should have taken groups to the end apart";
    EXPECT_GE(exact, 3) << "counts with groups taken to the end should have been exact, not short";
}

// A budget that the outputs of one layer's groups, held for the steps
// after it, add up past: the outputs held so far go on to the last layer
// before the next group instead of leaving it no room. Exact, not short,
// on one thread and on several.
TEST_F(PathCount, GroupOutputsPastTheBudgetGoOnToTheEnd)
{
    std::mt19937 random(29);
    frontier_count_thread_fields = 1;
    const state s = random_cut_course(random, 26);
    SCOPED_TRACE(describe(s));
    frontier_count_threads = 1;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    const std::size_t peak = frontier_count_peak_memory;
    for (int threads : {1, 4}) {
        frontier_count_threads = threads;
        frontier_count_budget = peak / 4;
        const std::uint64_t counted = frontier_count_courses(s.field, s.free);
        ASSERT_FALSE(frontier_count_short_of_memory) << threads << " threads";
        EXPECT_EQ(counted, courses) << threads << " threads";
        EXPECT_GT(frontier_count_groups_finished, 0) << threads << " threads";
        EXPECT_LE(frontier_count_peak_memory, frontier_count_budget + 16384) << threads << " threads";
    }
}

// The records every step of the last count made, repeated work included.
static double records_made()
{
    double sum = 0;
    for (int k = 0; k < PLAN_FIELDS; ++k) sum += static_cast<double>(frontier_count_step_records(k));
    return sum;
}

// A budget that leaves the groups of a layer no room beside the outputs
// held: those outputs go on to the end only in batches that free room worth
// the work, not group after group a few records at a time, which missed
// nearly every record they shared (6.5 times the work of the count in its
// own memory here, a million times over in a2's).
TEST_F(PathCount, HeldOutputsGoOnToTheEndInBatches)
{
    std::mt19937 random(7);
    frontier_count_thread_fields = 1;
    const state s = random_cut_course(random, 38);
    SCOPED_TRACE(describe(s));
    frontier_count_threads = 4;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    const std::size_t peak = frontier_count_peak_memory;
    const double work = records_made();
    for (const std::size_t part : {2}) {
        frontier_count_budget = peak / part;
        const std::uint64_t counted = frontier_count_courses(s.field, s.free);
        ASSERT_FALSE(frontier_count_short_of_memory) << "a " << part << "th of the memory";
        EXPECT_EQ(counted, courses) << "a " << part << "th of the memory";
        EXPECT_LE(records_made(), 4 * work) << "a " << part << "th of the memory";
    }
}

// A budget far too small for a count: whether it ends exact or short of
// memory, the bookkeeping of its parts stays small beside the budget
// (tasks refused by the room the others left are not halved down to a
// record each, which took 140 MiB past a budget of 53 in a container).
TEST_F(PathCount, TinyBudgetsKeepTheBookkeepingSmall)
{
    std::mt19937 random(29);
    frontier_count_thread_fields = 1;
    const state s = random_cut_course(random, 30);
    SCOPED_TRACE(describe(s));
    frontier_count_threads = 4;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    const std::size_t peak = frontier_count_peak_memory;
    for (const std::size_t part : {32, 64, 128}) {
        frontier_count_budget = peak / part;
        const std::uint64_t counted = frontier_count_courses(s.field, s.free);
        if (!frontier_count_short_of_memory) {
            EXPECT_EQ(counted, courses) << "a " << part << "th of the memory";
        }
        EXPECT_LE(frontier_count_peak_memory, 2 * frontier_count_budget) << "a " << part << "th of the memory";
        frontier_count_short_of_memory = false;
        search_stopped = false;
    }
}

// Groups of a layer counted side by side on several threads, with the
// budget of a count on one thread: exact, within the budget, also when
// allocations fail along the way.
TEST_F(PathCount, GroupsSideBySideGiveTheSameCount)
{
    std::mt19937 random(13);
    frontier_count_thread_fields = 1;
    const state s = random_cut_course(random, 27);
    SCOPED_TRACE(describe(s));
    frontier_count_threads = 1;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    const std::size_t peak = frontier_count_peak_memory;
    const std::uint64_t tours = frontier_count_tours(s.field, s.free);
    frontier_count_budget = peak;
    frontier_count_threads = 4;
    EXPECT_EQ(frontier_count_courses(s.field, s.free), courses);
    EXPECT_GT(frontier_count_groups_together, 1) << "the state should have had groups side by side";
    EXPECT_LE(frontier_count_peak_memory, frontier_count_budget + 16384);
    EXPECT_EQ(frontier_count_tours(s.field, s.free), tours);
    EXPECT_NEAR(frontier_count_share_done, 1.0, 1e-9);
    int exact = 0, dropped = 0;
    for (long n = 1; n < 20000; n += 37) {
        frontier_count_fail_allocation(n);
        const std::uint64_t counted = frontier_count_courses(s.field, s.free);
        if (frontier_count_failure_pending()) break;
        if (!frontier_count_short_of_memory) {
            EXPECT_EQ(counted, courses) << "allocation " << n << " failed";
            // A dropped group's share is taken back before it goes again.
            EXPECT_NEAR(frontier_count_share_done, 1.0, 1e-9) << "allocation " << n << " failed";
            dropped += frontier_count_groups_dropped > 0;
            ++exact;
        }
        search_stopped = false;
        frontier_count_short_of_memory = false;
    }
    frontier_count_fail_allocation(0);
    EXPECT_GT(exact, 0);
    EXPECT_GT(dropped, 0) << "a failed allocation should have dropped a group";
}

// The records every step of a count made.
std::vector<std::uint64_t> step_records()
{
    std::vector<std::uint64_t> made;
    for (int k = 0; k < PLAN_FIELDS; ++k) made.push_back(frontier_count_step_records(k));
    return made;
}

// The threads change who does the work, never the work: on 1, 3 and 8
// threads every step makes the same records, with the whole budget and
// with budgets that make the count go in groups side by side and in parts.
TEST_F(PathCount, ThreadsMakeTheSameRecordsAtEveryStep)
{
    std::mt19937 random(13);
    frontier_count_thread_fields = 1;
    for (int trial = 0; trial < 2; ++trial) {
        const state s = random_cut_course(random, 27 + trial);
        SCOPED_TRACE(describe(s));
        frontier_count_threads = 1;
        frontier_count_budget = budget;
        const std::uint64_t courses = frontier_count_courses(s.field, s.free);
        const std::size_t peak = frontier_count_peak_memory;
        int side_by_side = 0, parts = 0, stepped = 0;
        for (const std::size_t b : {budget, 2 * peak, peak}) {
            frontier_count_budget = b;
            frontier_count_threads = 1;
            ASSERT_EQ(frontier_count_courses(s.field, s.free), courses) << "budget " << b;
            const std::vector<std::uint64_t> alone = step_records();
            side_by_side += frontier_count_groups_together;
            parts += frontier_count_parts_made;
            stepped += frontier_count_groups_stepped;
            for (int threads : {3, 8}) {
                frontier_count_threads = threads;
                EXPECT_EQ(frontier_count_courses(s.field, s.free), courses) << threads << " threads, budget " << b;
                EXPECT_EQ(step_records(), alone) << threads << " threads, budget " << b;
            }
        }
        EXPECT_GT(side_by_side, 0) << "the budgets should have had groups counted side by side";
        EXPECT_GT(parts, 0) << "the budgets should have forced parts";
        EXPECT_GT(stepped, 0) << "the budgets should have had groups too large for a task go one step first";
    }
}

// Budgets whose room is used up before the groups of a layer are counted:
// groups small enough for a task's share each go side by side instead of
// one after another, exact on 1, 3 and 8 threads. (Under budgets this tight
// the tasks refused for want of room, and so the records made, follow what
// the parts beside them hold at the moment.)
TEST_F(PathCount, SmallGroupsGoSideBySideWhereTheRoomIsUsedUp)
{
    std::mt19937 random(29);
    frontier_count_thread_fields = 1;
    int small = 0;
    for (int trial = 0; trial < 2; ++trial) {
        const state s = random_cut_course(random, 28 + trial);
        SCOPED_TRACE(describe(s));
        small += count_in_parts_of_its_memory(s, budget, {4, 8}, {1, 3, 8}).small;
    }
    EXPECT_GT(small, 0) << "the budgets should have had small groups side by side";
}

// Parts left with nothing to count, their records all taken on to the end
// apart or none made, still add their share: the shares of a count under
// tight budgets add up to the whole, on one thread as on several.
TEST_F(PathCount, SharesAddUpWhereAPartIsLeftEmpty)
{
    std::mt19937 random(1);
    frontier_count_thread_fields = 1;
    for (int trial = 0; trial < 6; ++trial) {
        const state s = random_cut_course(random, 22 + trial);
        SCOPED_TRACE(describe(s));
        count_in_parts_of_its_memory(s, budget, {2, 3, 4}, {1, 3});
    }
}

// A figure of /proc/self/status in kB (VmRSS, VmHWM), 0 when not there.
long status_kib(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return 0;
}

// The memory a count gives back leaves the process: the resident memory a
// count under a small budget adds stays within the budget, the bookkeeping
// of its parts (which may pass it a little) and a few MiB more (the heap's
// own). Counted in a child after a small count, with its peak resident
// figure set back to what it holds before the count.
TEST_F(PathCount, ResidentMemoryStaysWithinTheBudget)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is resident too";
#endif
    std::mt19937 random(31);
    random_cut_course(random, 34);
    const state warm_up = random_cut_course(random, 36);
    const state s = random_cut_course(random, 38);
    SCOPED_TRACE(describe(s));
    constexpr std::size_t BUDGET = std::size_t{32} << 20;
    constexpr long BOOKKEEPING_KIB = (BUDGET >> 10) / 16, SLACK_KIB = 6 << 10;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        frontier_count_threads = 4;
        frontier_count_budget = BUDGET;
        // A small count first, so that what any count sets up once (the
        // code run, the threads' stacks and heaps) is held before.
        (void)frontier_count_courses(warm_up.field, warm_up.free, count_manner::unshown);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS");
        long figures[3] = {static_cast<long>(frontier_count_courses(s.field, s.free, count_manner::unshown)), 0, 0};
        figures[1] = status_kib("VmHWM") - before;
        figures[2] = static_cast<long>(frontier_count_peak_memory.load() >> 10);
        _exit(write(report[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(report[1]);
    long figures[3] = {};
    const bool told = read(report[0], figures, sizeof figures) == sizeof figures;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(told && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    frontier_count_threads = 4;
    EXPECT_EQ(static_cast<std::uint64_t>(figures[0]), frontier_count_courses(s.field, s.free, count_manner::unshown));
    EXPECT_GT(frontier_count_peak_memory.load(), BUDGET) << "the state should need more than the budget";
    EXPECT_LE(figures[2], static_cast<long>(BUDGET >> 10) + BOOKKEEPING_KIB);
    EXPECT_LE(figures[1], static_cast<long>(BUDGET >> 10) + BOOKKEEPING_KIB + SLACK_KIB)
        << "resident growth in kB; " << figures[2] << " kB accounted";
}

// Counts on different threads at the same time, some of them on several
// threads of their own, keep apart.
TEST_F(PathCount, CountsOnSeveralThreadsAtOnceKeepApart)
{
    std::mt19937 random(17);
    std::vector<state> states;
    std::vector<std::uint64_t> alone;
    for (int i = 0; i < 8; ++i) {
        states.push_back(random_cut_course(random, 18 + i % 5));
        alone.push_back(frontier_count_courses(states.back().field, states.back().free));
    }
    frontier_count_threads = 3;
    frontier_count_thread_fields = 20;  // the larger ones on threads of their own
    std::vector<std::uint64_t> together(states.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < states.size(); ++i)
        threads.emplace_back([&, i] {
            together[i] = i % 2 ? frontier_count_courses(states[i].field, states[i].free, count_manner::caller_alone)
                                : frontier_count_courses(states[i].field, states[i].free);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

// Counts at once on several threads, alone and on threads of their own,
// share one budget: together they never hold more than it (and the
// bookkeeping of their parts), however many run, and each is exact.
TEST_F(PathCount, CountsAtOnceShareOneBudget)
{
    std::mt19937 random(19);
    std::vector<state> states;
    std::vector<std::uint64_t> alone;
    std::size_t most = 0;
    frontier_count_threads = 1;
    for (int i = 0; i < 6; ++i) {
        states.push_back(random_cut_course(random, 26 + i % 2));
        alone.push_back(frontier_count_courses(states.back().field, states.back().free));
        most = std::max(most, frontier_count_peak_memory.load());
    }
    frontier_count_threads = 3;
    frontier_count_thread_fields = 20;
    frontier_count_budget = most;
    frontier_count_reset_process_peak();
    std::vector<std::uint64_t> together(states.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < states.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round)
                together[i] = i % 2
                                  ? frontier_count_courses(states[i].field, states[i].free, count_manner::caller_alone)
                                  : frontier_count_courses(states[i].field, states[i].free);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone);
    // Past the budget only the bookkeeping of the counts' parts, which grows
    // with their number: a count that gets a small part of the budget goes
    // in many (up to a quarter of the budget more, seen under a load of 60;
    // with each count taking the whole budget, 2.5 times the budget).
    EXPECT_LE(frontier_count_process_peak(), frontier_count_budget + frontier_count_budget / 2)
        << "the counts together held more than the one budget";
}

// An aborted count leaves nothing behind that spoils the next one, and the
// progress counters are back at 0 after a count.
TEST_F(PathCount, AbortAndProgressLeaveNothingBehind)
{
    std::mt19937 random(17);
    const state s = random_cut_course(random, 22);
    frontier_count_progress_fields = 10;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    EXPECT_EQ(progress_count_done.load(), 0);
    EXPECT_EQ(progress_count_total.load(), 0);
    search_stopped = true;
    (void)frontier_count_courses(s.field, s.free);
    search_stopped = false;
    EXPECT_EQ(frontier_count_courses(s.field, s.free), courses);
}

// Every allocation of a count fails in turn, as the first, the second, and
// so on: each count ends exact, or short of memory with the search stopped,
// and never aborts; the next count is exact again.
TEST_F(PathCount, EveryAllocationMayFail)
{
    std::mt19937 random(23);
    const state s = random_cut_course(random, 24);
    SCOPED_TRACE(describe(s));
    frontier_count_thread_fields = 1;
    for (int threads : {1, 3}) {
        frontier_count_threads = threads;
        const std::uint64_t courses = frontier_count_courses(s.field, s.free);
        int exact = 0, short_of_memory = 0;
        long n = 1;
        for (; n < 100000; ++n) {
            frontier_count_fail_allocation(n);
            const std::uint64_t counted = frontier_count_courses(s.field, s.free);
            if (frontier_count_failure_pending()) break;  // the count made fewer allocations
            if (frontier_count_short_of_memory) {
                EXPECT_TRUE(search_stopped) << "allocation " << n;
                EXPECT_GT(frontier_count_needed_bytes.load(), 0u);
                ++short_of_memory;
            } else {
                EXPECT_EQ(counted, courses) << "allocation " << n << " failed, " << threads << " threads";
                ++exact;
            }
            search_stopped = false;
            frontier_count_short_of_memory = false;
        }
        frontier_count_fail_allocation(0);
        EXPECT_GT(n, 10) << "a count makes more allocations than that";
        EXPECT_GT(exact, 0);
        EXPECT_EQ(frontier_count_courses(s.field, s.free), courses);
    }
}

// A task with 32-bit counts whose counts would pass 32 bits goes again with
// 64-bit ones: a state of 36 free fields whose last records count more than
// 2^32 courses each, on one thread and on four. Its courses as the memoised
// walk counts them (24 s there, a quarter of a second here).
TEST_F(PathCount, CountsPastThirtyTwoBitsGoAgainWide)
{
    const int field = at("g6");
    const std::uint64_t free = 122535412234043;
    ASSERT_EQ(std::popcount(free), 36);
    frontier_count_thread_fields = 1;
    for (int threads : {1, 4}) {
        frontier_count_threads = threads;
        EXPECT_EQ(frontier_count_courses(field, free, count_manner::caller_alone), 38565365523u) << threads;
        EXPECT_GT(frontier_count_wide_retries.load(), 0) << "the state should have overflowed 32 bits";
    }
    frontier_count_threads = 4;
    EXPECT_EQ(frontier_count_courses(field, free), 38565365523u);
}

// The whole board, 48 free fields from each start: the directed open tours
// from the 25 fields of the tours' colour add up to the published
// 165,575,218,320. By the board's eight symmetries the 25 fall into six
// classes (a1 and the other corners; a3 and its seven images; b2; b4; c3;
// d4), so one field of each, times the size of its class, gives the total.
// About 8 s of CPU time.
TEST_F(PathCount, TheWholeBoardHasThePublishedNumberOfTours)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer the whole board takes minutes (177 s here); the other builds count it";
#endif
    struct start_class {
        const char* field;
        std::uint64_t fields;
    };
    const start_class classes[] = {{"a1", 4}, {"a3", 8}, {"b2", 4}, {"b4", 4}, {"c3", 4}, {"d4", 1}};
    std::uint64_t fields = 0, tours = 0;
    for (const start_class& c : classes) {
        const std::uint64_t from = frontier_count_tours(at(c.field), ALL & ~bit(at(c.field)), count_manner::unshown);
        EXPECT_GT(from, 0u) << c.field;
        tours += c.fields * from;
        fields += c.fields;
    }
    ASSERT_EQ(fields, 25u);
    EXPECT_EQ(tours, 165575218320u);
}

// A state for which no plan can be made is counted by the knight's moves, a
// field fewer at a time, until plans fit: the same counts. The first four
// plans of a count fail when the first look and the three longer ones do.
TEST_F(PathCount, AStateWithoutAPlanIsCountedByItsMoves)
{
    std::mt19937 random(37);
    for (int trial = 0; trial < 2; ++trial) {
        const state s = random_cut_course(random, 22 + trial);
        SCOPED_TRACE(describe(s));
        const std::uint64_t courses = frontier_count_courses(s.field, s.free);
        const std::uint64_t tours = walk_tours(s.field, s.free);
        for (int refused : {4, 5, 40}) {
            frontier_count_refuse_plans(refused);
            EXPECT_EQ(frontier_count_courses(s.field, s.free), courses) << refused << " plans refused";
            frontier_count_refuse_plans(refused);
            EXPECT_EQ(frontier_count_tours(s.field, s.free), tours) << refused << " plans refused";
        }
        frontier_count_refuse_plans(0);
    }
}

// Threads that cannot be started, for want of threads or of memory, leave
// the count to the calling thread.
TEST_F(PathCount, RefusedThreadsLeaveTheCountToFewer)
{
    std::mt19937 random(29);
    const state s = random_cut_course(random, 26);
    frontier_count_thread_fields = 1;
    frontier_count_threads = 1;
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    frontier_count_threads = 6;
    const std::uint64_t tours = walk_tours(s.field, s.free);
    for (bool as_bad_alloc : {false, true}) {
        SCOPED_TRACE(as_bad_alloc ? "out of memory" : "out of threads");
        frontier_count_refuse_threads(true, as_bad_alloc);
        EXPECT_EQ(frontier_count_courses(s.field, s.free), courses);
        EXPECT_EQ(frontier_count_tours(s.field, s.free), tours);
    }
}

// A count inside the search that the search no longer needs must end at
// once when it is stopped: the search's totals wait for it. A count of 38
// free fields, stopped after 50 ms, returns long before the same count
// stopped after 600 ms, which shows that it would not have ended by itself.
TEST_F(PathCount, StopEndsALongCountAtOnce)
{
    const int field = at("a2");
    std::uint64_t free = ALL & ~bit(field);
    for (const char* name : {"a1", "b1", "c1", "d1", "e1", "f1", "g1", "a3", "b3", "c3"}) free &= ~bit(at(name));
    ASSERT_GE(std::popcount(free), 38);
    const auto seconds_stopped_after = [&](std::chrono::milliseconds wait) {
        std::atomic<bool> done{false};
        // The stop counts from the count's own start, never from before it.
        const auto begin = std::chrono::steady_clock::now();
        std::thread stopper([&] {
            while (!done && std::chrono::steady_clock::now() < begin + wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            search_stopped = true;
        });
        const std::uint64_t counted = frontier_count_courses(field, free, count_manner::caller_alone);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        done = true;
        stopper.join();
        search_stopped = false;
        EXPECT_EQ(counted, 0u) << "a stopped count claims no result";
        return took.count();
    };
    ASSERT_GE(seconds_stopped_after(std::chrono::milliseconds(600)), 0.6) << "the count ended by itself: too small";
    EXPECT_LT(seconds_stopped_after(std::chrono::milliseconds(50)), 0.5) << "the count went on after the stop";
}

// A shown count's share rises from 0 and stays under its total, its estimate
// (which may fall back) never passes it, and both are 0 after; the count itself settles no trial steps: the walk that
// asked for it adds them.
TEST_F(PathCount, ProgressRisesAndIsClearedAfter)
{
    std::mt19937 random(31);
    const state s = random_cut_course(random, 27);
    frontier_count_progress_fields = 10;
    frontier_count_thread_fields = 1;
    frontier_count_threads = 3;
    std::atomic<bool> done{false};
    std::uint64_t last = 0, highest_total = 0;
    bool fell = false, past_total = false;
    std::thread watcher([&] {
        while (!done) {
            // The share before the total: the count clears the total first.
            const std::uint64_t now = progress_count_done.load();
            const std::uint64_t estimate = progress_count_estimate.load();
            const std::uint64_t total = progress_count_total.load();
            if (total) {
                fell = fell || now < last;
                past_total = past_total || now >= total || estimate > total;
                last = now;
                highest_total = std::max(highest_total, total);
            }
        }
    });
    const std::uint64_t steps_before = progress_steps.load();
    const std::uint64_t courses = frontier_count_courses(s.field, s.free);
    done = true;
    watcher.join();
    EXPECT_EQ(progress_steps.load(), steps_before);
    EXPECT_GT(last, 0u) << "the share should have risen while the count ran";
    EXPECT_FALSE(fell);
    EXPECT_FALSE(past_total);
    EXPECT_GT(highest_total, 0u) << "the total should have been shown";
    EXPECT_EQ(progress_count_done.load(), 0u);
    EXPECT_EQ(progress_count_estimate.load(), 0u);
    EXPECT_EQ(progress_count_total.load(), 0u);
    std::uint64_t walked = 0;
    EXPECT_EQ(courses, walk_courses(s.field, s.free, ~std::uint64_t{0}, walked));
}

}  // namespace
