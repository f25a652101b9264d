// The short look for a tour: it may give up, but a tour it reports is there,
// and given calls enough it finds one wherever there is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "frontier_count/frontier_count.h"
#include "search/tour_possible.h"
#include "support/random_course.h"
#include "support/walked_tours.h"

TEST(TourLook, FindsATourExactlyWhereTheWalkFindsOne)
{
    std::mt19937 random(31);
    int with_tour = 0, without = 0, given_up = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const course_end s = random_cut_course(random, 8 + trial % 13);  // 8 to 20 free fields
        SCOPED_TRACE("knight " + std::to_string(s.field) + ", free " + std::to_string(s.free));
        const bool tour = walk_tours(s.field, s.free) > 0;
        EXPECT_EQ(tour_found_quickly(s.field, s.free, 100000000), tour);
        const bool quick = tour_found_quickly(s.field, s.free, 3);
        EXPECT_TRUE(tour || !quick);
        with_tour += tour;
        without += !tour;
        given_up += tour && !quick;
    }
    EXPECT_GE(with_tour, 30);
    EXPECT_GE(without, 30);
    EXPECT_GE(given_up, 5);
}

// On states too large to walk, against the exact count of tours.
TEST(TourLook, ReportsOnlyToursThatTheCounterFinds)
{
    std::mt19937 random(32);
    int found = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const course_end s = random_cut_course(random, 28 + trial % 9);
        SCOPED_TRACE("knight " + std::to_string(s.field) + ", free " + std::to_string(s.free));
        if (!tour_found_quickly(s.field, s.free, 100000)) continue;
        EXPECT_GT(frontier_count_tours(s.field, s.free), 0u);
        ++found;
    }
    EXPECT_GE(found, 5);
}
