// The expansion of a record through one step against records worked out by
// hand, and against the plain expansion it replaced: on every step of real
// plans, courses and tours, the same records out (in any order) and the same
// courses completed, for records the count reaches and for random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "frontier_count/frontier_order.h"
#include "frontier_count/frontier_record.h"
#include "geometry/geometry.h"
#include "support/plain_expansion.h"
#include "support/random_course.h"

namespace {

// Both expansions of one record; a difference fails the test with the
// record and the step.
void expect_same_expansion(const count_plan& plan, int s, bool tours, record_key key)
{
    record_key fast[MOST_OUTPUTS], plain[MOST_OUTPUTS];
    int fast_completed = -1, plain_completed = -2;
    const int n = expand_record(plan, s, tours, key, fast, fast_completed);
    const int m = plain_expand_record(plan, s, tours, key, plain, plain_completed);
    std::sort(fast, fast + n);
    std::sort(plain, plain + m);
    const std::vector<record_key> fast_out(fast, fast + n), plain_out(plain, plain + m);
    ASSERT_EQ(fast_out, plain_out) << "step " << s << (tours ? " (tours)" : "") << ", record " << record_hex(key);
    ASSERT_EQ(fast_completed, plain_completed)
        << "step " << s << (tours ? " (tours)" : "") << ", record " << record_hex(key);
}

// A plan of one step by hand: the new field in `slot`, its moves back to
// `backs`, the fields of `leaves` leaving after it, the knight's field gone
// before; the stored slots in use before it are `live`.
count_plan one_step_plan(int slot, std::initializer_list<int> backs, std::initializer_list<int> leaves,
                         std::uint32_t live)
{
    count_plan plan{};
    plan.steps = 1;
    plan_step& step = plan.step[0];
    step.slot = static_cast<std::int8_t>(slot);
    for (const int b : backs) step.back_slot[step.back_count++] = static_cast<std::int8_t>(b);
    for (const int x : leaves) step.leave_slot[step.leave_count++] = static_cast<std::int8_t>(x);
    step.start_slot = -1;
    step.start_gone = true;
    step.fields_after = 5;
    step.live_in = live;
    step.live_step = live | 1u << slot;
    std::fill(step.out_slot, step.out_slot + STEP_SLOTS, std::int8_t{-1});
    for (int i = 0; i < STEP_SLOTS; ++i)
        if (step.live_step >> i & 1) step.out_slot[i] = static_cast<std::int8_t>(i);
    for (const int x : leaves) step.out_slot[x] = -1;
    return plan;
}

// The worked example at the top of frontier_count.cpp, and one whose moves
// back join two pieces, each with an end gone, into one course: both
// expansions against records worked out by hand.
TEST(RecordExpansion, WorkedExamples)
{
    struct worked {
        const char* name;
        count_plan plan;
        record_key key;
        std::vector<record_key> out;
        int completed;
    };
    const worked CASES[] = {
        {"piece p-x-q, nothing at r; n takes moves back to q and r, q leaves",
         one_step_plan(3, {1, 2}, {1}, 0x7),
         0x0023,
         {0x0002, 0x1204, 0x2005, 0x4502},
         0},
        {"p and q ends of pieces whose other ends are gone; n joins both, and they leave",
         one_step_plan(2, {0, 1}, {0, 1}, 0x3),
         0x0032,
         {},
         1},
    };
    for (const worked& c : CASES) {
        SCOPED_TRACE(c.name);
        for (const auto expand : {expand_record, plain_expand_record}) {
            record_key out[MOST_OUTPUTS];
            int completed = -1;
            const int n = expand(c.plan, 0, false, c.key, out, completed);
            std::sort(out, out + n);
            EXPECT_EQ(std::vector<record_key>(out, out + n), c.out);
            EXPECT_EQ(completed, c.completed);
        }
    }
}

struct plan_case {
    std::string name;
    count_plan plan;
};

// Plans as the counts make them: the whole board from several start fields
// (its widest steps use slots past the stored ones and relocate them), and
// the parts left by random courses of several lengths.
std::vector<plan_case> real_plans()
{
    std::vector<plan_case> plans;
    for (const char* start : {"a2", "d4", "g7", "b5"}) {
        plans.push_back({std::string("whole board from ") + start, {}});
        EXPECT_TRUE(make_plan(plans.back().plan, field_at(start), ALL_FIELDS, 0));
    }
    std::mt19937 random(5);
    for (const int left : {12, 20, 28, 34, 40}) {
        const course_end end = random_cut_course(random, left);
        const std::uint64_t part = connected_fields(bit_of(end.field), end.free | bit_of(end.field), ALL_FIELDS);
        plans.push_back(
            {"course end on bit " + std::to_string(end.field) + " with " + std::to_string(left) + " free", {}});
        EXPECT_TRUE(make_plan(plans.back().plan, end.field, part, 2000));
    }
    return plans;
}

// Every step's records out and courses for the records the plain expansion
// reaches, a random few thousand of each layer.
TEST(RecordExpansion, AgreesWithThePlainOneOnReachedRecords)
{
    for (const plan_case& c : real_plans()) {
        SCOPED_TRACE(c.name);
        for (const bool tours : {false, true}) {
            const auto layers = sampled_layers(c.plan, tours, c.plan.steps - 1, 3000, 11);
            for (int s = 0; s < c.plan.steps; ++s)
                for (const record_key key : layers[s])
                    ASSERT_NO_FATAL_FAILURE(expect_same_expansion(c.plan, s, tours, key));
        }
    }
}

// Records the count would never reach: ends gone beyond two, the knight's
// field inside a piece, pieces anywhere.
TEST(RecordExpansion, AgreesWithThePlainOneOnRandomRecords)
{
    std::mt19937 random(13);
    for (const plan_case& c : real_plans()) {
        SCOPED_TRACE(c.name);
        for (int s = 0; s < c.plan.steps; ++s)
            for (int i = 0; i < 600; ++i) {
                const record_key key = random_record(c.plan.step[s], random);
                ASSERT_NO_FATAL_FAILURE(expect_same_expansion(c.plan, s, i % 2 == 1, key));
            }
    }
}

// Step s with some of the slots it takes up renamed to free slots past the
// stored ones, up to the last a step has, as a step of a wider plan would
// have them: each moves at the end to where the renamed one was stored. The
// records before the step are unchanged, as they hold none of those slots.
plan_step spread_step(const plan_step& step, std::mt19937& random)
{
    std::vector<int> unused;
    for (int slot = STORED_SLOTS; slot < STEP_SLOTS; ++slot)
        if (!(step.live_step >> slot & 1)) unused.push_back(slot);
    std::shuffle(unused.begin(), unused.end(), random);
    int name[STEP_SLOTS];
    for (int slot = 0; slot < STEP_SLOTS; ++slot) name[slot] = slot;
    for (std::uint32_t fresh = step.live_step & ~step.live_in; fresh && !unused.empty(); fresh &= fresh - 1) {
        if (random() % 4 == 0) continue;
        name[std::countr_zero(fresh)] = unused.back();
        unused.pop_back();
    }
    plan_step spread = step;
    const auto renamed = [&](std::int8_t slot) { return static_cast<std::int8_t>(slot < 0 ? slot : name[slot]); };
    spread.slot = renamed(step.slot);
    for (int j = 0; j < step.back_count; ++j) spread.back_slot[j] = renamed(step.back_slot[j]);
    for (int k = 0; k < step.leave_count; ++k) spread.leave_slot[k] = renamed(step.leave_slot[k]);
    spread.start_slot = renamed(step.start_slot);
    spread.live_step = 0;
    spread.touched = 0;
    std::fill(spread.out_slot, spread.out_slot + STEP_SLOTS, std::int8_t{-1});
    spread.relocates = false;
    spread.move_count = 0;
    for (std::uint32_t live = step.live_step; live; live &= live - 1) {
        const int slot = std::countr_zero(live);
        spread.live_step |= 1u << name[slot];
        if (step.touched >> slot & 1) spread.touched |= 1u << name[slot];
        const std::int8_t to = step.out_slot[slot];
        spread.out_slot[name[slot]] = to;
        if (to < 0 || to == name[slot]) continue;
        spread.relocates = true;
        spread.move_from[spread.move_count] = static_cast<std::int8_t>(name[slot]);
        spread.move_to[spread.move_count++] = to;
    }
    return spread;
}

// Steps whose slots reach the last a step may use, with many of them to
// move: the whole board's widest steps use two slots past the stored ones,
// no plan seen uses all ten.
TEST(RecordExpansion, AgreesWithThePlainOneOnStepsSpreadToTheLastSlot)
{
    std::mt19937 random(17);
    int past_sixteen = 0;
    for (const plan_case& c : real_plans()) {
        SCOPED_TRACE(c.name);
        for (const bool tours : {false, true}) {
            const auto layers = sampled_layers(c.plan, tours, c.plan.steps - 1, 400, 19);
            count_plan plan = c.plan;
            for (int s = 0; s < plan.steps; ++s) {
                plan.step[s] = spread_step(c.plan.step[s], random);
                past_sixteen += plan.step[s].live_step >> 16 != 0;
                for (const record_key key : layers[s])
                    ASSERT_NO_FATAL_FAILURE(expect_same_expansion(plan, s, tours, key));
                for (int i = 0; i < 100; ++i)
                    ASSERT_NO_FATAL_FAILURE(expect_same_expansion(plan, s, tours, random_record(plan.step[s], random)));
                plan.step[s] = c.plan.step[s];
            }
        }
    }
    EXPECT_GE(past_sixteen, 100);
}

}  // namespace
