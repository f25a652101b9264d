#include "search/board.h"
#include "search/search.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "search/known_tours.h"
#include "search/tour_recorder.h"

// Field names of a course as "a1 b3 ...".
static std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(Search, FindsTheToursInOrderWithExactStepCounts)
{
    for (const known_run& c : KNOWN_RUNS) {
        SCOPED_TRACE(std::string(c.start) + " with " + std::to_string(c.wanted));
        const std::vector<recorded_tour> found = search_from(c.start, c.wanted);
        ASSERT_EQ(found.size(), c.tours.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].fields, split(c.tours[i])) << "tour " << i + 1;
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
    EXPECT_EQ(course_letter[1], 3);
    EXPECT_EQ(course_digit[1], 5);
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        if (i != 1) {
            EXPECT_EQ(course_letter[i], IDLE_LETTER) << i;
            EXPECT_EQ(course_digit[i], IDLE_DIGIT) << i;
        }
        EXPECT_EQ(field_taken[i], i == 19 ? 1 : 0) << i;
    }
    EXPECT_EQ(solutions, 0);
    EXPECT_EQ(steps, 0.0);
    EXPECT_EQ(field_number(1, 1), 1);
    EXPECT_EQ(field_number(1, 7), 7);
    EXPECT_EQ(field_number(7, 1), 43);
    EXPECT_EQ(field_number(7, 7), 49);
}

// With the knight on `from` at move 48 and only its targets free, every move
// ends a course at once, so the reports list the targets in the order tried.
struct order_case {
    const char* from;
    const char* targets;
};

TEST(Search, TriesTheMovesInTheFixedOrder)
{
    const order_case cases[] = {
        {"a1", "b3 c2"},                    // a corner has two moves
        {"g1", "e2 f3"},                    // moves 1 to 6 lie off the board
        {"g7", "f5 e6"},
        {"d7", "f6 e5 c5 b6"},              // moves 1 and 2 lie off the board
        {"d4", "e6 f5 f3 e2 c2 b3 b5 c6"},  // clockwise from one right, two up
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::vector<std::string> targets = split(c.targets);
        const std::vector<recorded_tour> found = search_last_move(c.from, targets);
        ASSERT_EQ(found.size(), targets.size());
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].fields.back(), targets[i]);
        EXPECT_EQ(solutions, static_cast<int>(targets.size())) << "fewer tours than wanted: every course is tried";
    }
}
