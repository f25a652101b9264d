// The share done of an exact count, from its plan and the layers it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "progress/count_share.h"
#include "progress/progress.h"
#include "tuning/tuning.h"

// A frontier that widens, then narrows again, as a whole field's does.
static const std::vector<int> WIDTHS = {0, 2, 4, 5, 7, 9, 11, 12, 13, 12, 12, 10, 8, 6, 3};
static const std::vector<int> BACK_MOVES = {0, 1, 1, 2, 4, 4, 6, 2, 4, 6, 2, 3, 4, 4, 2};

static double work_of(const std::vector<double>& records, std::size_t s)
{
    return records[s] * std::pow(COUNT_SHARE_MOVE_WEIGHT, BACK_MOVES[s]);
}

// The share of the work done up to the end of each step, for these layers.
static std::vector<double> true_shares(const std::vector<double>& records)
{
    double total = 0;
    for (std::size_t s = 0; s < records.size(); ++s) total += work_of(records, s);
    std::vector<double> shares;
    double done = 0;
    for (std::size_t s = 0; s < records.size(); ++s) shares.push_back((done += work_of(records, s)) / total);
    return shares;
}

static double shown_share()
{
    return static_cast<double>(progress_count_done) / static_cast<double>(COUNT_SHARE_UNITS);
}

// Layers as many as the plan expects (to the record): the share is the
// work's share from the start, and stays so as the layers come.
TEST(CountShare, LayersAsThePlanExpectsGiveTheWorksShareAllAlong)
{
    std::vector<double> records;
    for (const int width : WIDTHS) records.push_back(std::round(std::pow(COUNT_SHARE_FIELD_GROWTH, width)));
    const std::vector<double> expected = true_shares(records);
    const int steps = static_cast<int>(WIDTHS.size());
    count_share_begin(steps, WIDTHS.data(), BACK_MOVES.data());
    EXPECT_EQ(progress_count_total.load(), COUNT_SHARE_UNITS);
    for (int s = 0; s < steps; ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        EXPECT_NEAR(count_share_estimate(s, 1.0), expected[s], 1e-6) << "before the step";
        count_share_step_done(s, static_cast<std::uint64_t>(records[s]),
                              s + 1 < steps ? static_cast<std::uint64_t>(records[s + 1]) : 0);
        EXPECT_NEAR(count_share_estimate(s, 1.0), expected[s], 1e-6) << "after it";
        EXPECT_NEAR(shown_share(), expected[s], 1e-6);
    }
    count_share_end();
    EXPECT_EQ(progress_count_done.load(), 0);
    EXPECT_EQ(progress_count_total.load(), 0);
}

// Layers far from the plan's guess (past the widest frontier the records
// stay many): each layer made corrects the steps after it, the share shown
// never goes back, rises within a step, and is all done at the end.
TEST(CountShare, LayersUnlikeThePlanAreTakenInAsTheyCome)
{
    std::vector<double> records;
    for (std::size_t s = 0; s < WIDTHS.size(); ++s)
        records.push_back(std::pow(3.0, WIDTHS[s]) * (s > 8 ? 50.0 : 1.0) + 1);
    const std::vector<double> expected = true_shares(records);
    const int steps = static_cast<int>(WIDTHS.size());
    count_share_begin(steps, WIDTHS.data(), BACK_MOVES.data());
    double shown = shown_share();
    for (int s = 0; s < steps; ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        for (const double part : {0.25, 0.5, 0.75}) {
            const double before = count_share_estimate(s, part - 0.25);
            EXPECT_GE(count_share_estimate(s, part), before);
            count_share_at(s, part);
            EXPECT_GE(shown_share(), shown);
            shown = shown_share();
        }
        count_share_step_done(s, static_cast<std::uint64_t>(records[s]),
                              s + 1 < steps ? static_cast<std::uint64_t>(records[s + 1]) : 0);
        EXPECT_GE(shown_share(), shown);
        shown = shown_share();
    }
    EXPECT_NEAR(shown_share(), 1.0, 1e-8);
    // Every layer known: each step's end is where the work says.
    for (int s = 0; s < steps; ++s) EXPECT_NEAR(count_share_estimate(s, 1.0), expected[s], 1e-9) << "step " << s;
    count_share_end();
}
