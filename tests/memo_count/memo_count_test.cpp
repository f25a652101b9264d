// The memoised count tells the status line how far it has come: the steps
// it tells rise, never pass what the count returns, and reach the owner's
// own steps before the count added to them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "memo_count/memo_count.h"
#include "memo_count/memo_table.h"
#include "progress/progress.h"
#include "support/random_course.h"
#include "tuning/tuning.h"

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
