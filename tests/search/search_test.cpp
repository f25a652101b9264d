#include "search/search.h"
#include "search/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/scheduler.h"
#include "search_stop/search_stop.h"
#include "support/expected_run.h"
#include "support/known_tours.h"
#include "support/tour_recorder.h"

TEST(Search, FindsTheToursInOrderWithExactStepCounts)
{
    for (const known_run& c : KNOWN_RUNS) {
        SCOPED_TRACE(std::string(c.start) + " with " + std::to_string(c.wanted));
        const std::vector<recorded_tour> found = search_from(c.start, c.wanted);
        // Ends the whole test on a difference, since the loop below indexes the known tours by the
        // positions of the found ones.
        ASSERT_EQ(found.size(), c.tours.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].fields, split_fields(c.tours[i])) << "tour " << i + 1;
            EXPECT_EQ(found[i].steps, c.steps_at_reports[i]) << "tour " << i + 1;
        }
        EXPECT_EQ(solutions, c.wanted);
        EXPECT_EQ(steps, c.final_steps);
    }
}

TEST(Search, InitialisationIdlesTheCourseAndMarksOnlyTheStart)
{
    init_course(3, 5);  // c5
    begin_search();
    // Depth counts from 1, so the start stands at index 1 and the unused index 0 stays idle like
    // the rest.
    EXPECT_EQ(course_letter[1], 3);
    EXPECT_EQ(course_digit[1], 5);
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        if (i != 1) {
            EXPECT_EQ(course_letter[i], IDLE_LETTER) << i;
            EXPECT_EQ(course_digit[i], IDLE_DIGIT) << i;
        }
        // c5 is field (3 - 1) * 7 + 5 = 19.
        EXPECT_EQ(field_taken[i], i == 19 ? 1 : 0) << i;
    }
    EXPECT_EQ(solutions, 0);
    EXPECT_EQ(steps, 0.0);
    EXPECT_EQ(field_number(1, 1), 1);
    EXPECT_EQ(field_number(1, 7), 7);
    EXPECT_EQ(field_number(7, 1), 43);
    EXPECT_EQ(field_number(7, 7), 49);
}

// With every field taken but two targets of `from` and a field next to both,
// exactly two tours remain; the one found first goes by the earlier move.
struct order_case {
    const char* from;
    const char* earlier;
    const char* later;
    const char* between;
};

// A knight changes field colour with each move, so it cannot go from `from` straight to `between`,
// nor from one target to the other. From a1 this leaves a1 b3 d4 c2 and a1 c2 d4 b3, and trying b3
// first puts the former first.
TEST(Search, TriesTheMovesInTheFixedOrder)
{
    const order_case cases[] = {
        {"a1", "b3", "c2", "d4"},  // a corner has two moves
        {"g1", "e2", "f3", "d4"},  // moves 1 to 6 lie off the board
        {"g7", "f5", "e6", "d4"},
        // d7: moves 1 and 2 lie off the board; f6 is move 3
        {"d7", "f6", "e5", "g4"},
        {"d7", "f6", "c5", "e4"},
        {"d7", "f6", "b6", "d5"},
        {"d7", "e5", "c5", "d3"},
        {"d7", "e5", "b6", "c4"},
        {"d7", "c5", "b6", "a4"},
        // d4 has all eight moves: every pair with a common neighbour
        {"d4", "e6", "f5", "g7"},
        {"d4", "e6", "f3", "g5"},
        {"d4", "e6", "e2", "f4"},
        {"d4", "e6", "b3", "c5"},
        {"d4", "e6", "b5", "c7"},
        {"d4", "f5", "e2", "g3"},
        {"d4", "f5", "c2", "e3"},
        {"d4", "f5", "b5", "d6"},
        {"d4", "f5", "c6", "e7"},
        {"d4", "f3", "e2", "g1"},
        {"d4", "f3", "c2", "e1"},
        {"d4", "f3", "b3", "d2"},
        {"d4", "f3", "c6", "e5"},
        {"d4", "e2", "b3", "c1"},
        {"d4", "e2", "b5", "c3"},
        {"d4", "c2", "b3", "a1"},
        {"d4", "c2", "b5", "a3"},
        {"d4", "c2", "c6", "b4"},
        {"d4", "b3", "c6", "a5"},
        {"d4", "b5", "c6", "a7"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ": " + c.earlier + " before " + c.later);
        const std::vector<recorded_tour> found = search_last_moves(c.from, {c.earlier, c.later, c.between});
        ASSERT_EQ(found.size(), 2u);
        // A recorded course here has four fields, not 49: the knight's field and the three that
        // were free.
        EXPECT_EQ(found[0].fields, (std::vector<std::string>{c.from, c.earlier, c.between, c.later}));
        EXPECT_EQ(found[1].fields, (std::vector<std::string>{c.from, c.later, c.between, c.earlier}));
        EXPECT_EQ(solutions, 2) << "fewer tours than wanted: every course is tried";
    }
}

// A stop from outside (a signal, or a search that no longer needs this
// walk) ends the walk at its next call: the one-thread search that is
// stopped as its first tour is reported finds no other, where it would
// have gone on for a thousand.
static int reported_before_stop = 0;

static void stop_at_first_tour()
{
    ++solutions;
    ++reported_before_stop;
    search_stopped = true;
}

TEST(Search, AStopEndsTheWalkAtItsNextCall)
{
    set_search_threads(1);
    set_report_batch(1, 0);
    init_course(1, 1);
    begin_search();
    reported_before_stop = 0;
    tour_found = stop_at_first_tour;
    solutions_wanted = 1000;
    knight_move(1);
    const bool stopped = search_stopped.exchange(false);
    set_report_batch(0, 0);
    set_search_threads(0);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(reported_before_stop, 1);
    EXPECT_EQ(solutions, 1);
}
