// The fast search against the plain one: the same tours in the same order,
// the same step count at every report and at the end, and the same board
// and course left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_memory.h"
#include "memo_count/memo_count.h"
#include "memo_count/memo_table.h"
#include "progress/progress.h"
#include "search/board.h"
#include "search/scheduler.h"
#include "search/search.h"
#include "search/tour_possible.h"
#include "search/walk.h"
#include "search_stop/search_stop.h"
#include "support/literal_search.h"
#include "support/tour_recorder.h"

struct run_state {
    unsigned char taken[FIELD_COUNT + 1];
    std::int32_t letter[FIELD_COUNT + 1];
    std::int32_t digit[FIELD_COUNT + 1];
    std::int32_t solutions;
    double steps;
};

static run_state save_state()
{
    run_state state;
    std::memcpy(state.taken, field_taken, sizeof field_taken);
    std::memcpy(state.letter, course_letter, sizeof course_letter);
    std::memcpy(state.digit, course_digit, sizeof course_digit);
    state.solutions = solutions;
    state.steps = steps;
    return state;
}

static void restore_state(const run_state& state)
{
    std::memcpy(field_taken, state.taken, sizeof field_taken);
    std::memcpy(course_letter, state.letter, sizeof course_letter);
    std::memcpy(course_digit, state.digit, sizeof course_digit);
    solutions = state.solutions;
    steps = state.steps;
}

static void expect_same_state(const run_state& a, const run_state& b)
{
    EXPECT_EQ(a.solutions, b.solutions);
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(std::memcmp(a.taken, b.taken, sizeof a.taken), 0) << "board left behind";
    EXPECT_EQ(std::memcmp(a.letter, b.letter, sizeof a.letter), 0) << "course letters left behind";
    EXPECT_EQ(std::memcmp(a.digit, b.digit, sizeof a.digit), 0) << "course digits left behind";
}

// The fast search on one thread, and on several with work items from a few
// entries below the start, so that tours fall into different items and the
// last tour wanted falls inside one. Some count small subtrees with the exact
// counter, alone and on all threads, and look for tours below small states
// with short looks and counts of tours, so that the states compared reach
// them; one leaves the exact counter out, so that large counts are shared
// out as pieces.
struct thread_setup {
    int threads;
    int items_below;  // the split depth, in entries below the search's start
    bool always_hand_away;
    int exact_from = 0;  // 0: as the program counts
    int shared_exact_from = 0;
    int tour_look_from = 0;
    long tour_look_calls = -1;
    int share_from = 0;  // 0: as the program shares out counts
};

static constexpr int NO_EXACT_COUNT = FIELD_COUNT + 1;

static thread_setup setup;

static void PrintTo(const thread_setup& s, std::ostream* out)
{
    *out << s.threads << " threads, items " << s.items_below << " below" << (s.always_hand_away ? ", handing away" : "")
         << ", exact counts from " << s.exact_from << " and " << s.shared_exact_from << ", tour looks from "
         << s.tour_look_from << " of " << s.tour_look_calls << " calls, counts shared out from " << s.share_from;
}

// Runs both searches from the state as it stands and compares all they show.
// The plain one runs only where the fast one found a small enough tree.
static bool compare_searches(int depth, int wanted, double most_steps)
{
    const run_state start = save_state();
    set_search_threads(setup.threads);
    set_split_depth(depth + setup.items_below);
    set_always_hand_away(setup.always_hand_away);
    set_exact_count_fields(setup.exact_from, setup.shared_exact_from);
    set_tour_look(setup.tour_look_from, setup.tour_look_calls);
    set_share_count_fields(setup.share_from);
    const std::vector<recorded_tour> fast = run_search(knight_move, depth, wanted);
    set_share_count_fields(0);
    set_tour_look(0, -1);
    set_exact_count_fields(0, 0);
    set_always_hand_away(false);
    set_search_threads(0);
    set_split_depth(DEFAULT_SPLIT_DEPTH);
    const run_state fast_end = save_state();
    // The status line's trial moves, only ever raised, never passed the
    // totals: the work shown in flight was all in them.
    EXPECT_LE(static_cast<double>(progress_steps_live.load()), fast_end.steps);
    if (fast_end.steps - start.steps > most_steps) return false;
    restore_state(start);
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, depth, wanted);
    const run_state plain_end = save_state();
    EXPECT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size() && i < plain.size(); ++i) {
        EXPECT_EQ(fast[i].fields, plain[i].fields) << "tour " << i + 1;
        EXPECT_EQ(fast[i].steps, plain[i].steps) << "tour " << i + 1;
    }
    expect_same_state(fast_end, plain_end);
    return true;
}

class Differential : public testing::TestWithParam<thread_setup> {
protected:
    void SetUp() override { setup = GetParam(); }
};

static std::string setup_name(const testing::TestParamInfo<thread_setup>& info)
{
    const thread_setup& s = info.param;
    return std::to_string(s.threads) + "_threads_items_" + std::to_string(s.items_below) + "_below" +
           (s.always_hand_away ? "_handing_away" : "") +
           (s.exact_from ? "_exact_from_" + std::to_string(s.exact_from) : "") +
           (s.share_from ? "_shared_from_" + std::to_string(s.share_from) : "") +
           (s.tour_look_calls == 0 ? "_tours_counted" : "");
}

// The setups of the whole searches from start fields.
static const thread_setup WHOLE_SEARCH_SETUPS[] = {
    thread_setup{1, 0, false}, thread_setup{1, 0, false, 12, 22, 20, 150}, thread_setup{8, 6, false},
    thread_setup{8, 14, false, NO_EXACT_COUNT, NO_EXACT_COUNT, NO_EXACT_COUNT},
    thread_setup{3, 4, true, 10, 30, 24, 200},
    // Counted items shared out before the last tour wanted, the knight's own
    // two steps among the steps of the tours after.
    thread_setup{4, 3, false, 0, 0, 0, -1, 14}};

// The searches below courses take these and one more: without short looks
// every state from 14 fields on has its tours counted, which below a course
// takes little, while a whole search from a start field would take minutes.
INSTANTIATE_TEST_SUITE_P(Threads, Differential,
                         testing::Values(WHOLE_SEARCH_SETUPS[0], WHOLE_SEARCH_SETUPS[1],
                                         thread_setup{2, 3, false, 12, 20, 14, 0}, WHOLE_SEARCH_SETUPS[2],
                                         WHOLE_SEARCH_SETUPS[3], WHOLE_SEARCH_SETUPS[4], WHOLE_SEARCH_SETUPS[5]),
                         setup_name);

class WholeDifferential : public Differential {};

INSTANTIATE_TEST_SUITE_P(Threads, WholeDifferential, testing::ValuesIn(WHOLE_SEARCH_SETUPS), setup_name);

static constexpr double MOST_STEPS = 6e7;  // about a second of the plain search

TEST_P(WholeDifferential, WholeSearchesFromStartFields)
{
    struct start_case {
        const char* start;
        std::vector<int> wanted;
    };
    const start_case cases[] = {
        {"g1", {1, 2, 7, 40}}, {"a1", {1, 2, 4}},  {"g7", {1, 3, 9}},  {"a7", {1, 2}},
        {"c7", {1, 2}},        {"c3", {1, 3, 10}}, {"d4", {1, 3, 10}},
    };
    int compared = 0;
    for (const start_case& c : cases)
        for (int wanted : c.wanted) {
            SCOPED_TRACE(std::string(c.start) + " with " + std::to_string(wanted));
            init_course(letter_of(c.start), digit_of(c.start));
            begin_search();
            compared += compare_searches(1, wanted, MOST_STEPS);
        }
    EXPECT_EQ(compared, 20) << "a search grew too large to compare";
}

// A random course of `length` fields from a random start, of either colour.
static bool random_prefix(std::mt19937& random, int length)
{
    static constexpr int LETTER_CHANGE[8] = {+1, +2, +2, +1, -1, -2, -2, -1};
    static constexpr int DIGIT_CHANGE[8] = {+2, +1, -1, -2, -2, -1, +1, +2};
    const int start_letter = 1 + static_cast<int>(random() % BOARD_SIDE);
    const int start_digit = 1 + static_cast<int>(random() % BOARD_SIDE);
    init_course(start_letter, start_digit);
    begin_search();
    for (int depth = 1; depth < length; ++depth) {
        std::vector<int> free_moves;
        for (int m = 0; m < 8; ++m) {
            const int l = course_letter[depth] + LETTER_CHANGE[m], d = course_digit[depth] + DIGIT_CHANGE[m];
            if (l >= 1 && l <= BOARD_SIDE && d >= 1 && d <= BOARD_SIDE && !field_taken[field_number(l, d)])
                free_moves.push_back(m);
        }
        if (free_moves.empty()) return false;
        const int m = free_moves[random() % free_moves.size()];
        course_letter[depth + 1] = course_letter[depth] + LETTER_CHANGE[m];
        course_digit[depth + 1] = course_digit[depth] + DIGIT_CHANGE[m];
        field_taken[field_number(course_letter[depth + 1], course_digit[depth + 1])] = 1;
    }
    return true;
}

// Searches below fixed random courses reach the deep parts of the tree, and
// fields of the colour that has no tour, in little time.
TEST_P(Differential, SearchesBelowRandomCourses)
{
    std::mt19937 random(20261222);
    int compared = 0;
    for (int attempt = 0; attempt < 400 && compared < 150; ++attempt) {
        const int length = 18 + static_cast<int>(random() % 24);
        if (!random_prefix(random, length)) continue;
        const int wanted = std::vector<int>{1, 2, 5, 1000000}[random() % 4];
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", course of " + std::to_string(length));
        compared += compare_searches(length, wanted, MOST_STEPS / 8);
    }
    EXPECT_GE(compared, 100);
}

// Searches below the beginnings of known tours, where tours lie below.
TEST_P(Differential, SearchesBelowTheBeginningsOfTours)
{
    std::vector<recorded_tour> tours;
    for (const char* start : {"g1", "d4", "c3", "c5"}) {
        const std::vector<recorded_tour> found = search_from(start, 12);
        tours.insert(tours.end(), found.begin(), found.end());
    }
    std::mt19937 random(49);
    int compared = 0, with_tours = 0;
    for (int attempt = 0; attempt < 120; ++attempt) {
        const recorded_tour& tour = tours[random() % tours.size()];
        const int length = 16 + static_cast<int>(random() % 32);
        const int wanted = std::vector<int>{1, 2, 6, 1000000}[random() % 4];
        init_course(letter_of(tour.fields[0]), digit_of(tour.fields[0]));
        begin_search();
        for (int depth = 2; depth <= length; ++depth) {
            course_letter[depth] = letter_of(tour.fields[depth - 1]);
            course_digit[depth] = digit_of(tour.fields[depth - 1]);
            field_taken[field_number(course_letter[depth], course_digit[depth])] = 1;
        }
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", course of " + std::to_string(length));
        if (compare_searches(length, wanted, MOST_STEPS / 8)) {
            ++compared;
            with_tours += solutions > 0;
        }
    }
    EXPECT_GE(compared, 60);
    EXPECT_GE(with_tours, 60);
}

// A tree without a tour too large for the plain search is counted whole by
// the exact counter: its steps against the memoised counter, and the state
// left as the plain call leaves it, with its field free and its entry idle.
TEST(CountedWhole, LargeTreesWithoutATourGiveTheMemoisedCount)
{
    std::mt19937 random(7);
    prepare_memo_table();
    int compared = 0;
    for (int attempt = 0; attempt < 400 && compared < 4; ++attempt) {
        const int length = 16 + static_cast<int>(random() % 4);  // 30 to 33 fields free
        if (!random_prefix(random, length)) continue;
        const int field = field_index(course_letter[length], course_digit[length]);
        field_set free = 0;
        for (int f = 0; f < FIELD_COUNT; ++f)
            if (!field_taken[f + 1]) free |= bit_of(f);
        if (colours_fit(field, free)) continue;
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", course of " + std::to_string(length));
        steps = 1234;
        run_state expected = save_state();
        expected.steps += static_cast<double>(2 * memo_count_courses(field, free));
        expected.taken[field + 1] = 0;
        expected.letter[length] = IDLE_LETTER;
        expected.digit[length] = IDLE_DIGIT;
        const std::vector<recorded_tour> found = run_search(knight_move, length, 3);
        EXPECT_TRUE(found.empty());
        expect_same_state(save_state(), expected);
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

// With more tours wanted than there are, the plain search makes every call
// of the tree, tours or not: its steps are those counted for the whole tree,
// by the memoised walk and by the exact counter run as for a start field,
// and its tours those the exact counter counts.
TEST(CountedWhole, TreesWithToursGiveThePlainStepsOfASearchForAll)
{
    std::vector<recorded_tour> tours;
    for (const char* start : {"a1", "e3", "d4", "c5"}) {
        const std::vector<recorded_tour> found = search_from(start, 6);
        tours.insert(tours.end(), found.begin(), found.end());
    }
    prepare_memo_table();
    std::mt19937 random(31);
    int with_tours = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const recorded_tour& tour = tours[random() % tours.size()];
        const int length = 27 + static_cast<int>(random() % 12);  // 11 to 22 fields free
        init_course(letter_of(tour.fields[0]), digit_of(tour.fields[0]));
        begin_search();
        field_set free = ALL_FIELDS & ~bit_of(field_index(course_letter[1], course_digit[1]));
        for (int depth = 2; depth <= length; ++depth) {
            course_letter[depth] = letter_of(tour.fields[depth - 1]);
            course_digit[depth] = digit_of(tour.fields[depth - 1]);
            field_taken[field_number(course_letter[depth], course_digit[depth])] = 1;
            free &= ~bit_of(field_index(course_letter[depth], course_digit[depth]));
        }
        const int field = field_index(course_letter[length], course_digit[length]);
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", course of " + std::to_string(length));
        const std::vector<recorded_tour> plain = run_search(literal_knight_move, length, INT32_MAX);
        EXPECT_EQ(steps, static_cast<double>(counted_steps(field, free)));
        set_exact_count_fields(1, 1);  // the exact counter on all threads, shown, as for a start field
        EXPECT_EQ(steps, static_cast<double>(counted_steps(field, free)));
        set_exact_count_fields(0, 0);
        EXPECT_EQ(plain.size(), frontier_count_tours(field, free));
        with_tours += !plain.empty();
    }
    EXPECT_GE(with_tours, 20);
}

// Thousands of tours close together, merged from many threads that hand away
// whatever they can, in items small and large: every tour in its place with
// its step count, as the plain search finds them. A tour whose count were
// published before the tour is stored, or tours merged out of order, show
// here as a wrong or misplaced tour.
TEST(MergeStress, ThousandsOfToursFromG1OnManyThreads)
{
    constexpr int WANTED = 3000;
    init_course(letter_of("g1"), digit_of("g1"));
    begin_search();
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, 1, WANTED);
    const double plain_steps = steps;
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(WANTED));
    struct stress {
        int threads;
        int split;
        bool hand_away;
    };
    for (const stress s : {stress{8, 12, true}, stress{15, 12, true}, stress{15, 20, false}, stress{8, 30, true}}) {
        SCOPED_TRACE(std::to_string(s.threads) + " threads, split depth " + std::to_string(s.split) +
                     (s.hand_away ? ", handing away" : ""));
        set_search_threads(s.threads);
        set_split_depth(s.split);
        set_always_hand_away(s.hand_away);
        const std::vector<recorded_tour> fast = search_from("g1", WANTED);
        set_always_hand_away(false);
        set_split_depth(DEFAULT_SPLIT_DEPTH);
        set_search_threads(0);
        ASSERT_EQ(fast.size(), plain.size());
        int wrong = 0;
        for (std::size_t i = 0; i < fast.size(); ++i)
            if (fast[i].fields != plain[i].fields || fast[i].steps != plain[i].steps) {
                if (++wrong <= 3) ADD_FAILURE() << "tour " << i + 1 << " differs from the plain search's";
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(steps, plain_steps);
    }
}

// A system out of threads or out of memory refuses some: the search goes
// on with those it got, or alone on the calling thread when not even the
// walker and one worker start, with the same tours and steps.
TEST(RefusedThreads, SearchGoesOnWithTheThreadsItGets)
{
    init_course(letter_of("g1"), digit_of("g1"));
    begin_search();
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, 1, 40);
    const run_state plain_end = save_state();
    for (int refused : {0, 1, 2, 4, 10, 11, 12, 14}) {
        const int refused_from = refused % 10;
        const bool as_bad_alloc = refused >= 10;
        SCOPED_TRACE("threads refused from the " + std::to_string(refused_from) + "th on" +
                     (as_bad_alloc ? ", out of memory" : ""));
        set_search_threads(8);
        set_split_depth(10);
        set_refused_threads(refused_from, as_bad_alloc);
        const std::vector<recorded_tour> fast = search_from("g1", 40);
        set_refused_threads(-1);
        set_split_depth(DEFAULT_SPLIT_DEPTH);
        set_search_threads(0);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].fields, plain[i].fields) << "tour " << i + 1;
            EXPECT_EQ(fast[i].steps, plain[i].steps) << "tour " << i + 1;
        }
        expect_same_state(save_state(), plain_end);
    }
}

// Tours close together go out in batches, never more than a batch holds: on
// one thread a full batch goes out at once, however long the hold still has
// to run, and on several the merger's likewise. Every tour in its place with
// its step count, as the plain search finds them.
static std::vector<int> batch_sizes;
static std::vector<recorded_tour>* batched = nullptr;
static std::vector<settled_tour> settled_tours;

static void record_batch(const settled_tour* tours, int count)
{
    batch_sizes.push_back(count);
    for (int i = 0; i < count; ++i) {
        settled_tours.push_back(tours[i]);
        recorded_tour tour{{}, steps_as_double(tours[i].steps)};
        for (int d = 1; d <= FIELD_COUNT; ++d)
            tour.fields.push_back(
                std::string(1, static_cast<char>(LETTER_CHAR_OFFSET + letter_of_field(tours[i].course[d]))) +
                static_cast<char>(DIGIT_CHAR_OFFSET + digit_of_field(tours[i].course[d])));
        batched->push_back(tour);
        ++solutions;
    }
}

TEST(ReportBatches, FullBatchesGoOutAtOnce)
{
    constexpr int WANTED = 300;
    constexpr int BATCH = 8;
    init_course(letter_of("a1"), digit_of("a1"));
    begin_search();
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, 1, WANTED);
    const double plain_steps = steps;
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(WANTED));
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        set_search_threads(threads);
        set_report_batch(BATCH, 1000000000L);  // no tour goes out for the hold alone
        std::vector<recorded_tour> fast;
        batched = &fast;
        batch_sizes.clear();
        tours_found = record_batch;
        init_course(letter_of("a1"), digit_of("a1"));
        begin_search();
        solutions_wanted = WANTED;
        knight_move(1);
        tours_found = nullptr;
        batched = nullptr;
        set_report_batch(0, 0);
        set_search_threads(0);
        EXPECT_LE(*std::max_element(batch_sizes.begin(), batch_sizes.end()), BATCH);
        if (threads == 1) {
            EXPECT_GE(batch_sizes.size(), static_cast<std::size_t>(WANTED / BATCH));
        }
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].fields, plain[i].fields) << "tour " << i + 1;
            EXPECT_EQ(fast[i].steps, plain[i].steps) << "tour " << i + 1;
        }
        EXPECT_EQ(steps, plain_steps);
    }
}

// Tours reported batch by batch, with their courses as settled.
static std::vector<recorded_tour> batched_search(const char* start, int wanted)
{
    std::vector<recorded_tour> found;
    batched = &found;
    batch_sizes.clear();
    settled_tours.clear();
    tours_found = record_batch;
    init_course(letter_of(start), digit_of(start));
    begin_search();
    solutions_wanted = wanted;
    knight_move(1);
    tours_found = nullptr;
    batched = nullptr;
    return found;
}

// A worker that cannot keep a tour it found, far ahead of the merger, ends
// the run short of memory only once the merger comes to it: every tour
// before it in depth-first order is reported, as the plain search finds
// them, and none after it.
TEST(MemoryShortage, AheadOfTheMergerKeepsTheToursBeforeIt)
{
    constexpr int UNKEPT = 2000;
    init_course(letter_of("g1"), digit_of("g1"));
    begin_search();
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, 1, UNKEPT + 50);
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(UNKEPT + 50));
    set_search_threads(8);
    set_split_depth(12);
    set_always_hand_away(true);
    (void)batched_search("g1", UNKEPT + 50);
    ASSERT_EQ(settled_tours.size(), plain.size());
    const settled_tour unkept = settled_tours[UNKEPT - 1];
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        set_unkept_tour(unkept.course);
        const std::vector<recorded_tour> fast = batched_search("g1", UNKEPT + 50);
        set_unkept_tour(nullptr);
        EXPECT_TRUE(frontier_count_short_of_memory.load());
        frontier_count_short_of_memory = false;
        search_stopped = false;
        ASSERT_EQ(fast.size(), static_cast<std::size_t>(UNKEPT - 1));
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].fields, plain[i].fields) << "tour " << i + 1;
            EXPECT_EQ(fast[i].steps, plain[i].steps) << "tour " << i + 1;
        }
    }
    set_always_hand_away(false);
    set_split_depth(DEFAULT_SPLIT_DEPTH);
    set_search_threads(0);
}

// On one thread, tours that wait in a batch when a count finds no room were
// all found before it: they are reported, each as the plain search finds
// it, and the run ends short of memory. Every allocation of the counter
// fails from the 20,000th on, well after the first tours.
TEST(MemoryShortage, OnOneThreadKeepsTheWaitingTours)
{
    constexpr int WANTED = 200;
    init_course(letter_of("a1"), digit_of("a1"));
    begin_search();
    const std::vector<recorded_tour> plain = run_search(literal_knight_move, 1, WANTED);
    set_search_threads(1);
    set_exact_count_fields(12, 22);
    set_report_batch(REPORT_BATCH_TOURS, 1000000000L);  // none goes out but the first, until the end
    frontier_count_fail_allocation(20000, true);
    const std::vector<recorded_tour> fast = batched_search("a1", WANTED);
    const bool pending = frontier_count_failure_pending();
    frontier_count_fail_allocation(0);
    set_report_batch(0, 0);
    set_exact_count_fields(0, 0);
    set_search_threads(0);
    const bool short_of_memory = frontier_count_short_of_memory.exchange(false);
    search_stopped = false;
    ASSERT_FALSE(pending) << "the search made fewer allocations";
    EXPECT_TRUE(short_of_memory);
    // The first tour goes out at once; later ones wait for the end.
    EXPECT_GT(fast.size(), 1u) << "the tours that waited when the count found no room were dropped";
    ASSERT_LT(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].fields, plain[i].fields) << "tour " << i + 1;
        EXPECT_EQ(fast[i].steps, plain[i].steps) << "tour " << i + 1;
    }
}
