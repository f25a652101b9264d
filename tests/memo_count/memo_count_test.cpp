// The memoised course count against a walk course by course, on states small
// enough to walk: from random courses, with the table cold and warm, on
// several threads at once, and with the room a thread keeps for waiting
// parts cut down to none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geometry/geometry.h"
#include "memo_count/memo_count.h"
#include "memo_count/memo_table.h"
#include "progress/progress.h"
#include "support/random_course.h"
#include "tuning/tuning.h"

namespace {

// The plain recursion's calls below the knight on `field`: its own and one
// for each course onward through `free`.
std::uint64_t walked_courses(int field, field_set free)
{
    std::uint64_t count = 1;
    for (field_set next = MOVES[field].targets & free; next; next &= next - 1) {
        const int target = std::countr_zero(next);
        count += walked_courses(target, free & ~bit_of(target));
    }
    return count;
}

int at(const char* name) { return field_index(name[0] - 'a' + 1, name[1] - '0'); }

struct known_state {
    field_set free;
    std::uint64_t courses;
    int field;
};

// States from random courses of 10 to 24 free fields: large enough for parts
// of the table, of several parts, and of parts entered by a single move.
std::vector<known_state> random_states(unsigned seed, int count)
{
    std::mt19937 random(seed);
    std::vector<known_state> states;
    for (int i = 0; i < count; ++i) {
        const course_end end = random_cut_course(random, 10 + i % 15);
        states.push_back({end.free, walked_courses(end.field, end.free), end.field});
    }
    return states;
}

void expect_counts(const std::vector<known_state>& states, const std::string& what)
{
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(memo_count_courses(states[i].field, states[i].free), states[i].courses) << what << ", state " << i;
}

// The fields of `region` connected to `start` by knight's moves inside it.
field_set part_of(int start, field_set region)
{
    field_set part = bit_of(start);
    for (field_set grown = 0; grown != part;) {
        grown = part;
        for (field_set rest = grown; rest; rest &= rest - 1) part |= MOVES[std::countr_zero(rest)].targets & region;
    }
    return part;
}

// The moves between the fields of a set, each counted once.
int moves_between(field_set fields)
{
    int ends = 0;
    for (field_set rest = fields; rest; rest &= rest - 1)
        ends += field_count(MOVES[std::countr_zero(rest)].targets & fields);
    return ends / 2;
}

struct part_case {
    int field;
    field_set part;
    bool tree;
};

// The parts a count meets below the states of random courses: at each field
// of a random course on from the state, each connected part of the free
// fields next to the knight; those small enough to walk, and of any size
// the trees and those with a single cycle, which a walk counts quickly too.
std::vector<part_case> parts_of_random_states(unsigned seed, int states)
{
    std::mt19937 random(seed);
    std::vector<part_case> cases;
    for (int i = 0; i < states; ++i) {
        course_end end = random_cut_course(random, 12 + i % 20);
        while (MOVES[end.field].targets & end.free) {
            field_set free = end.free;
            for (field_set next = MOVES[end.field].targets & free; next; next &= free) {
                const field_set part = part_of(std::countr_zero(next), free);
                free &= ~part;
                const int moves = moves_between(part);
                if (field_count(part) < MEMO_MIN_PART || moves <= field_count(part))
                    cases.push_back({end.field, part, moves == field_count(part) - 1});
            }
            const field_set targets = MOVES[end.field].targets & end.free;
            field_set pick = targets;
            for (int skip = static_cast<int>(random() % static_cast<unsigned>(field_count(targets))); skip > 0; --skip)
                pick &= pick - 1;
            end.field = std::countr_zero(pick);
            end.free &= ~bit_of(end.field);
        }
    }
    return cases;
}

}  // namespace

// Parts too small for the table are counted by a rule where they are trees
// (all of three fields or fewer, the knight's graph having no triangles),
// the trees of any size too (and only they), the rest from each thread's small counts or by
// a walk: every part of some random states, first with those counts cold,
// then warm, by both builds, gives the walked count.
TEST(MemoCount, SmallPartsAndTreesGiveTheWalkedCount)
{
    unsigned seed = 40;
    for (const bool wide : {false, true}) {
        const std::string build = allow_wide_memo_walk(wide) ? "wide build" : "portable build";
        const std::vector<part_case> cases = parts_of_random_states(seed++, 1000);
        int small[MEMO_MIN_PART] = {};
        int small_cycles = 0;
        int large_trees = 0;
        int large_cycles = 0;
        for (const part_case& c : cases) {
            const int size = field_count(c.part);
            if (size < MEMO_MIN_PART) ++small[size];
            small_cycles += size < MEMO_MIN_PART && !c.tree;
            large_trees += size >= MEMO_MIN_PART && c.tree;
            large_cycles += size >= MEMO_MIN_PART && !c.tree;
        }
        for (int size = 1; size < MEMO_MIN_PART; ++size) EXPECT_GT(small[size], 0) << build << ", no part of " << size;
        EXPECT_GT(small_cycles, 100) << build;
        EXPECT_GT(large_trees, 50) << build;
        EXPECT_GT(large_cycles, 50) << build;
        for (const char* pass : {"cold", "warm"}) {
            int wrong = 0;
            for (const part_case& c : cases) {
                const std::uint64_t walked = walked_courses(c.field, c.part);
                const std::uint64_t counted = memo_count_courses(c.field, c.part);
                if (counted != walked && ++wrong <= 5)
                    ADD_FAILURE() << build << ", " << pass << ": " << field_count(c.part) << " fields"
                                  << (c.tree ? ", a tree" : "") << ", counted " << counted << " walked " << walked;
            }
            EXPECT_EQ(wrong, 0) << build << ", " << pass << ", of " << cases.size() << " parts";
        }
    }
    allow_wide_memo_walk(true);
}

// Hand-made states that show one way of splitting each.
TEST(MemoCount, StatesThatSplitEachWayGiveTheWalkedCount)
{
    struct example {
        const char* what;
        const char* knight;
        field_set free;
    };
    // Fields of letters a to c (or e to g) and digits 1 to 4: a connected part of 12.
    field_set left = 0;
    for (int letter = 1; letter <= 3; ++letter)
        for (int digit = 1; digit <= 4; ++digit) left |= bit_of(field_index(letter, digit));
    const field_set right = left << (4 * BOARD_SIDE);
    const example examples[] = {
        {"no free field", "d4", 0},
        {"no free neighbour", "a1", ALL_FIELDS & ~MOVES[at("a1")].targets & ~bit_of(at("a1"))},
        // d4 reaches both blocks, and each is one large part.
        {"two large parts", "d4", left | right},
        // With b3 taken, c2 is the only move from a1 into the rest of the block.
        {"a part with a single move in", "a1", left & ~bit_of(at("a1")) & ~bit_of(at("b3"))},
        // The right block cannot be reached from a1 at all.
        {"free fields out of reach", "a1", (left & ~bit_of(at("a1"))) | right},
    };
    for (const example& e : examples) {
        const int field = at(e.knight);
        EXPECT_EQ(memo_count_courses(field, e.free), walked_courses(field, e.free)) << e.what;
    }
}

// Cold, the counts fill the table; warm, they come from it; and between
// threads counting the same states at once, whatever one reads of another's
// counts is right.
TEST(MemoCount, RandomStatesGiveTheWalkedCountColdWarmAndOnManyThreads)
{
    const std::vector<known_state> states = random_states(7, 60);
    expect_counts(states, "cold");
    expect_counts(states, "warm");
    const std::vector<known_state> others = random_states(8, 45);
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < others.size(); ++i) {
                const known_state& s = others[(i + static_cast<std::size_t>(t) * 7) % others.size()];
                wrong[static_cast<std::size_t>(t)] += memo_count_courses(s.field, s.free) != s.courses;
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// The count is built twice, for any processor and for those with newer
// instructions; each, on states of its own so that neither reads what the
// other stored, gives the walked counts, also with no room for waiting
// parts, and leaves the thread's stack of waiting parts as it found it.
TEST(MemoCount, PortableAndWideBuildsGiveTheWalkedCount)
{
    unsigned seed = 20;
    for (const bool wide : {false, true}) {
        const bool used = allow_wide_memo_walk(wide);
        if (wide && !used) std::printf("the wide build does not run here: the portable one counted both times\n");
        const std::string build = used ? "wide build" : "portable build";
        expect_counts(random_states(seed++, 45), build);
        // Each count gave back the parts it left waiting: a stack that kept
        // them would be full after a few hundred counts, and every later
        // large part counted with a stack of its own, far slower.
        EXPECT_EQ(memo_stack_parts_in_use(), 0) << build;
        set_memo_stack_parts(0);
        expect_counts(random_states(seed++, 30), build + " without room");
        set_memo_stack_parts(-1);
    }
    allow_wide_memo_walk(true);
}

// A thread whose room for waiting parts is full counts each further part
// with room of its own: the same counts, whatever the room.
TEST(MemoCount, LittleOrNoRoomForWaitingPartsGivesTheSameCounts)
{
    const std::vector<known_state> states = random_states(9, 45);
    for (const int room : {0, 1, 3, 40}) {
        set_memo_stack_parts(room);
        expect_counts(states, "room for " + std::to_string(room));
    }
    set_memo_stack_parts(-1);
}

// The memoised count tells the status line how far it has come: the steps
// it tells rise, never pass what the count returns, and reach the owner's
// own steps before the count added to them.
static std::vector<std::uint64_t> told;

static void record(void* owner, std::uint64_t steps)
{
    EXPECT_EQ(owner, &told);
    told.push_back(steps);
}

TEST(MemoCount, StepsToldWhileItCountsRiseAndStayWithinItsCount)
{
    prepare_memo_table();
    std::mt19937 random(2112);
    constexpr std::uint64_t BEFORE = 1000;  // the owner's steps before the count
    int large = 0;
    course_end largest{};
    for (int left : {12, 20, 24, 27, 29}) {
        SCOPED_TRACE(std::to_string(left) + " fields left");
        const course_end state = random_cut_course(random, left);
        told.clear();
        show_live_steps_with(record, &told);
        count_begins(BEFORE);
        const std::uint64_t courses = memo_count_courses(state.field, state.free);
        show_live_steps_with(nullptr, nullptr);
        for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]) << "told " << i;
        for (const std::uint64_t steps : told) {
            EXPECT_GE(steps, BEFORE);
            EXPECT_LT(steps, BEFORE + 2 * courses);
        }
        // Told once every MEMO_TELL_COURSES courses or so, so that large
        // counts are seen rising; small ones say nothing.
        const std::uint64_t expected = courses / MEMO_TELL_COURSES;
        EXPECT_LE(told.size(), expected);
        if (expected >= 4) {
            EXPECT_GE(told.size(), expected / 4) << courses << " courses";
            ++large;
            largest = state;
        }
    }
    EXPECT_GE(large, 1) << "no count large enough to tell";
    // Nobody watching: the same count tells nobody.
    told.clear();
    memo_count_courses(largest.field, largest.free);
    EXPECT_TRUE(told.empty());
}
