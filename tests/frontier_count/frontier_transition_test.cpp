// The cache of step transitions against the expansion it stands for: on
// every course step of real plans, for records the count reaches and for
// random ones, the same records out in the same order and the same courses
// completed, whether the cache is cold, warm, just left by another plan's
// step of the same number, or too small to hold a step's shapes; and whole
// counts that stay exact however small it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_order.h"
#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_transition.h"
#include "geometry/geometry.h"
#include "memo_count/memo_count.h"
#include "support/plain_expansion.h"
#include "support/random_course.h"

namespace {

// Every thread's cache back to its default bounds after each test.
class TransitionCache : public ::testing::Test {
protected:
    void TearDown() override
    {
        bound_transitions(0, 0);
        take_transitions_in_halves(take_transitions_in_halves(false));
    }
};

struct plan_case {
    std::string name;
    count_plan plan;
    std::vector<std::vector<record_key>> layers;
};

// The whole board from a few start fields (its widest steps relocate slots
// past the stored ones) and parts left by random courses, with real records
// of each layer.
std::vector<plan_case> plans_with_layers()
{
    std::vector<plan_case> plans;
    for (const char* start : {"a2", "d4", "g7"}) {
        plans.push_back({std::string("whole board from ") + start, {}, {}});
        EXPECT_TRUE(make_plan(plans.back().plan, field_at(start), ALL_FIELDS, 0));
    }
    std::mt19937 random(23);
    for (const int left : {20, 30, 38}) {
        const course_end end = random_cut_course(random, left);
        const std::uint64_t part = connected_fields(bit_of(end.field), end.free | bit_of(end.field), ALL_FIELDS);
        plans.push_back(
            {"course end on bit " + std::to_string(end.field) + " with " + std::to_string(left) + " free", {}, {}});
        EXPECT_TRUE(make_plan(plans.back().plan, end.field, part, 2000));
    }
    for (plan_case& c : plans) c.layers = sampled_layers(c.plan, false, c.plan.steps - 1, 2500, 29);
    return plans;
}

// The records through step s of the plan by the thread's cache against
// expand_record, record by record in the same order, and against the plain
// expansion in any order; adds the records that the cache held to `hits`.
void expect_cached_expansion(const count_plan& plan, int s, const std::vector<record_key>& records, std::uint64_t& hits)
{
    transition_cache* cache = transitions_for(plan, s);
    ASSERT_NE(cache, nullptr);
    const std::uint64_t before = thread_transition_figures().hits;
    for (const record_key key : records) {
        record_key cached[MOST_OUTPUTS], expanded[MOST_OUTPUTS], plain[MOST_OUTPUTS];
        int cached_completed = -1, expanded_completed = -2, plain_completed = -3;
        const int n = expand_cached(*cache, key, cached, cached_completed);
        const int m = expand_record(plan, s, false, key, expanded, expanded_completed);
        const int p = plain_expand_record(plan, s, false, key, plain, plain_completed);
        std::vector<record_key> cached_out(cached, cached + n);
        ASSERT_EQ(cached_out, std::vector<record_key>(expanded, expanded + m))
            << "step " << s << ", record " << record_hex(key);
        ASSERT_EQ(cached_completed, expanded_completed) << "step " << s << ", record " << record_hex(key);
        std::sort(cached_out.begin(), cached_out.end());
        std::sort(plain, plain + p);
        ASSERT_EQ(cached_out, std::vector<record_key>(plain, plain + p))
            << "step " << s << ", record " << record_hex(key);
        ASSERT_EQ(cached_completed, plain_completed) << "step " << s << ", record " << record_hex(key);
    }
    hits += thread_transition_figures().hits - before;
}

// Each step of each plan twice in a row, cold (another plan's step of the
// same number just before) and then warm; with the default bounds the warm
// pass finds nearly every shape, with tiny ones it must make most again.
// Codes taken as 64-bit words and in 32-bit halves (the way of 32-bit
// builds) alike.
TEST_F(TransitionCache, AgreesWithTheExpansionOnReachedRecords)
{
    const std::vector<plan_case> plans = plans_with_layers();
    for (const bool halves : {false, true}) {
        SCOPED_TRACE(halves ? "in halves" : "in words");
        take_transitions_in_halves(halves);
        struct bounds {
            const char* name;
            std::uint32_t shapes, words;
            double least_warm_hits, most_warm_hits;
        };
        const bounds BOUNDS[] = {{"default bounds", 0, 0, 0.9, 1.0}, {"4 shapes in 64 words", 4, 64, 0.01, 0.5}};
        for (const bounds& b : BOUNDS) {
            SCOPED_TRACE(b.name);
            bound_transitions(b.shapes, b.words);
            std::uint64_t warm_hits = 0, warm_records = 0, cold_hits = 0;
            for (int s = 0; s < PLAN_FIELDS; ++s)
                for (const plan_case& c : plans) {
                    if (s >= c.plan.steps) continue;
                    SCOPED_TRACE(c.name);
                    const std::vector<record_key>& records = c.layers[s];
                    ASSERT_NO_FATAL_FAILURE(expect_cached_expansion(c.plan, s, records, cold_hits));
                    ASSERT_NO_FATAL_FAILURE(expect_cached_expansion(c.plan, s, records, warm_hits));
                    warm_records += records.size();
                }
            const double warm_share = static_cast<double>(warm_hits) / static_cast<double>(warm_records);
            EXPECT_GE(warm_share, b.least_warm_hits);
            EXPECT_LE(warm_share, b.most_warm_hits);
            EXPECT_LT(cold_hits, warm_hits);
        }
    }
}

// Records the count never makes (three ends gone, the knight's field inside
// a piece, pieces anywhere), so that every variant of a shape comes up: in
// words with the default bounds, in halves with tiny ones.
TEST_F(TransitionCache, AgreesWithTheExpansionOnRandomRecords)
{
    const std::vector<plan_case> plans = plans_with_layers();
    std::mt19937 random(31);
    for (const std::uint32_t shapes : {0u, 8u}) {
        take_transitions_in_halves(shapes != 0);
        bound_transitions(shapes, shapes * 32);
        std::uint64_t hits = 0;
        for (const plan_case& c : plans) {
            SCOPED_TRACE(c.name);
            for (int s = 0; s < c.plan.steps; ++s) {
                std::vector<record_key> records;
                for (int i = 0; i < 300; ++i) records.push_back(random_record(c.plan.step[s], random));
                // Each record twice: the second finds its shape if the
                // first could keep it.
                records.insert(records.end(), records.begin(), records.end());
                ASSERT_NO_FATAL_FAILURE(expect_cached_expansion(c.plan, s, records, hits));
            }
        }
        EXPECT_GT(hits, 0u);
    }
}

// Whole counts on several threads against the memoised walk, with the
// default cache and with one of 2 shapes in 32 words, which pushes shapes out
// at once and makes nearly every record again.
TEST_F(TransitionCache, CountsStayExactHoweverSmallTheCache)
{
    std::mt19937 random(37);
    const int threads = frontier_count_threads, thread_fields = frontier_count_thread_fields;
    frontier_count_threads = 4;
    frontier_count_thread_fields = 0;
    for (int trial = 0; trial < 5; ++trial) {
        const course_end s = random_cut_course(random, 24 + trial);
        SCOPED_TRACE("knight on bit " + std::to_string(s.field) + ", free " + record_hex(s.free));
        const std::uint64_t walked = memo_count_courses(s.field, s.free);
        for (const std::uint32_t shapes : {0u, 2u}) {
            bound_transitions(shapes, shapes * 16);
            EXPECT_EQ(frontier_count_courses(s.field, s.free), walked) << shapes << " shapes";
        }
    }
    frontier_count_threads = threads;
    frontier_count_thread_fields = thread_fields;
}

}  // namespace
