/*
 * Turns a set of fields into a step-by-step plan for counting over a moving frontier, deciding one
 * field per step. A field stays on the frontier from its own step until the last of its neighbours
 * is decided, and holds a numbered slot for that time. Candidate orders are scored by their
 * frontier sizes alone, and the cheapest one is then translated into slots, edges and departures.
 * Nothing is shared between calls, and equal input gives an equal plan.
 */
#include "search/path_count_plan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>

static constexpr int SIDE = 7;

// Frontier sizes of an order: width[i] fields are on the frontier while step
// i is decided. Returns the largest.
static int order_widths(const std::int8_t* order, int count, std::uint64_t fields, int* width)
{
    int position[PLAN_FIELDS];
    for (int i = 0; i < count; ++i) position[order[i]] = i;
    // Difference array: +1 where a field enters, -1 just after its last neighbour's step. The
    // extra entry takes the fields that stay to the end.
    int change[PLAN_FIELDS + 1] = {};
    for (int i = 0; i < count; ++i) {
        int last = i;
        for (std::uint64_t n = KNIGHT_TARGETS[order[i]] & fields; n; n &= n - 1)
            last = std::max(last, position[std::countr_zero(n)]);
        ++change[i];
        --change[last + 1];
    }
    int widest = 0, live = 0;
    for (int i = 0; i < count; ++i) {
        live += change[i];
        width[i] = live;
        widest = std::max(widest, live);
    }
    return widest;
}

// The states of a step grow roughly geometrically with its frontier.
static double order_cost(const std::int8_t* order, int count, std::uint64_t fields)
{
    int width[PLAN_FIELDS];
    // Also keeps the shift below to widths up to MAX_WIDTH.
    if (order_widths(order, count, fields, width) > MAX_WIDTH) return 1e300;
    double cost = 0;
    // Four to the power of the width: width 3 adds 64 and width 5 adds 1024, so the widest steps
    // decide the cost.
    for (int i = 0; i < count; ++i) cost += static_cast<double>(std::uint64_t{1} << (2 * width[i]));
    return cost;
}

// The fields sorted by a straight sweep over the board: by a*letter+b*digit,
// ties by the digit or the letter.
static void sweep_order(std::int8_t* order, std::uint64_t fields, int a, int b)
{
    int count = 0;
    for (std::uint64_t f = fields; f; f &= f - 1) order[count++] = static_cast<std::int8_t>(std::countr_zero(f));
    std::sort(order, order + count, [a, b](int x, int y) {
        const int kx = a * (x / SIDE) + b * (x % SIDE), ky = a * (y / SIDE) + b * (y % SIDE);
        if (kx != ky) return kx < ky;
        return x < y;
    });
}

// The best of the straight sweeps, then moves of single fields that lower
// the cost, tried at random.
static void choose_order(std::int8_t* best, std::uint64_t fields, int effort)
{
    static constexpr int DIRECTIONS[][2] = {{7, 1},  {1, 7},  {7, -1}, {-1, 7}, {-7, 1}, {1, -7}, {-7, -1}, {-1, -7},
                                            {1, 1},  {1, -1}, {-1, 1}, {-1, -1}, {2, 1}, {1, 2},  {2, -1},  {-1, 2},
                                            {-2, 1}, {1, -2}, {-2, -1}, {-1, -2}};
    const int count = std::popcount(fields);
    // Above the 1e300 of a too wide order, so the first sweep is always taken and `best` is never
    // left unfilled.
    double best_cost = 2e300;
    for (const auto& d : DIRECTIONS) {
        std::int8_t order[PLAN_FIELDS];
        sweep_order(order, fields, d[0], d[1]);
        const double cost = order_cost(order, count, fields);
        if (cost < best_cost) {
            best_cost = cost;
            std::copy(order, order + count, best);
        }
    }
    // An empty set would divide by zero below, and two fields cost the same either way round.
    if (count < 3) return;
    std::mt19937 random(12345);
    std::int8_t trial[PLAN_FIELDS];
    for (int t = 0; t < effort; ++t) {
        std::copy(best, best + count, trial);
        const int from = static_cast<int>(random() % count), to = static_cast<int>(random() % count);
        const std::int8_t moved = trial[from];
        // Closes the gap at `from` and opens one at `to`: with from 0 and to 2, A B C D becomes B
        // C A D.
        if (from < to) std::copy(trial + from + 1, trial + to + 1, trial + from);
        else std::copy_backward(trial + to, trial + from, trial + from + 1);
        trial[to] = moved;
        const double cost = order_cost(trial, count, fields);
        // Equal cost is accepted too, so the search can drift between equally good orders without
        // getting worse.
        if (cost <= best_cost) {
            best_cost = cost;
            std::copy(trial, trial + count, best);
        }
    }
}

// `start` must be among the fields of `order`, since its position is looked up.
void make_plan_in_order(count_plan& plan, int start, const std::int8_t* order, int count)
{
    std::uint64_t fields = 0;
    for (int i = 0; i < count; ++i) fields |= std::uint64_t{1} << order[i];
    int position[PLAN_FIELDS], last[PLAN_FIELDS];
    for (int i = 0; i < count; ++i) position[order[i]] = i;
    for (int i = 0; i < count; ++i) {
        last[i] = i;
        for (std::uint64_t n = KNIGHT_TARGETS[order[i]] & fields; n; n &= n - 1)
            last[i] = std::max(last[i], position[std::countr_zero(n)]);
    }
    int slot_of[PLAN_FIELDS];
    std::uint64_t used = 0;  // slots in use
    plan.steps = count;
    plan.width = 0;
    plan.edges = 0;
    bool start_gone = false;
    for (int i = 0; i < count; ++i) {
        plan_step& step = plan.step[i];
        const int field = order[i];
        // The lowest free slot, so slot numbers stay below plan.width: with slots 0, 1 and 3 in
        // use it is 2.
        const int slot = std::countr_one(used);
        slot_of[i] = slot;
        used |= std::uint64_t{1} << slot;
        plan.width = std::max(plan.width, std::popcount(used));
        step.slot = static_cast<std::int8_t>(slot);
        step.back_count = 0;
        for (std::uint64_t n = KNIGHT_TARGETS[field] & fields; n; n &= n - 1) {
            const int j = position[std::countr_zero(n)];
            // Each edge is recorded once, at its later end. The earlier field still holds its
            // slot, as it can't leave before this step.
            if (j < i) step.back_slot[step.back_count++] = static_cast<std::int8_t>(slot_of[j]);
        }
        step.live = static_cast<std::uint16_t>(used);
        step.start_gone = start_gone;
        step.start_slot = -1;
        // Stays -1 until the start is decided and again once it has left; in the step it leaves,
        // its slot is still given.
        if (!start_gone && position[start] <= i) step.start_slot = static_cast<std::int8_t>(slot_of[position[start]]);
        step.fields_after = static_cast<std::int8_t>(count - 1 - i);
        step.edges_before = plan.edges;
        plan.edges += step.back_count;
        step.leave_count = 0;
        // Slots are released only after the step is described, so `live` still includes them and
        // the next step may reuse them. A field without later neighbours leaves in its own step.
        for (int j = 0; j <= i; ++j)
            if (last[j] == i) {
                step.leave_slot[step.leave_count++] = static_cast<std::int8_t>(slot_of[j]);
                used &= ~(std::uint64_t{1} << slot_of[j]);
                if (order[j] == start) start_gone = true;
            }
    }
}

// `order_effort` is the number of random trials; 0 keeps the best sweep.
void make_plan(count_plan& plan, int start, std::uint64_t fields, int order_effort)
{
    std::int8_t order[PLAN_FIELDS];
    choose_order(order, fields, order_effort);
    make_plan_in_order(plan, start, order, std::popcount(fields));
}
