#include "frontier_count/frontier_plan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

static constexpr int SIDE = 7;

// Frontier sizes of an order: width[i] fields have some moves decided and
// some not once step i is done. A field counts from its first decided move
// on, since before that it holds no move in any record. Returns the most
// slots a step needs, with the fields that come and go in it.
static int order_widths(const std::int8_t* order, int count, std::uint64_t fields, int* width)
{
    int position[PLAN_FIELDS];
    for (int i = 0; i < count; ++i) position[order[i]] = i;
    int change[PLAN_FIELDS + 1] = {}, leaving[PLAN_FIELDS] = {};
    for (int i = 0; i < count; ++i) {
        int first = count, last = i;
        for (std::uint64_t n = KNIGHT_TARGETS[order[i]] & fields; n; n &= n - 1) {
            const int j = position[std::countr_zero(n)];
            first = std::min(first, j);
            last = std::max(last, j);
        }
        first = std::min(std::max(first, i), last);
        ++change[first];
        --change[last + 1];
        ++leaving[last];
    }
    int slots = 0, live = 0;
    for (int i = 0; i < count; ++i) {
        live += change[i];
        slots = std::max(slots, live);
        width[i] = live - leaving[i];
    }
    return slots;
}

// The records of a step grow roughly geometrically with its frontier.
static constexpr auto POWERS_OF_3 = [] {
    std::array<double, PLAN_FIELDS + 1> powers{};
    powers[0] = 1;
    for (int w = 1; w <= PLAN_FIELDS; ++w) powers[w] = 3 * powers[w - 1];
    return powers;
}();

static double order_cost(const std::int8_t* order, int count, std::uint64_t fields)
{
    int width[PLAN_FIELDS];
    if (order_widths(order, count, fields, width) > MAX_WIDTH) return 1e300;
    double cost = 0;
    for (int i = 0; i < count; ++i) cost += POWERS_OF_3[width[i]];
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

// The best of the straight sweeps, then moves of single fields tried at
// random, by simulated annealing.
static void choose_order(std::int8_t* best, std::uint64_t fields, int effort)
{
    static constexpr int DIRECTIONS[][2] = {{7, 1},   {1, 7},  {7, -1}, {-1, 7}, {-7, 1},  {1, -7}, {-7, -1},
                                            {-1, -7}, {1, 1},  {1, -1}, {-1, 1}, {-1, -1}, {2, 1},  {1, 2},
                                            {2, -1},  {-1, 2}, {-2, 1}, {1, -2}, {-2, -1}, {-1, -2}};
    const int count = std::popcount(fields);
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
    if (count < 3) return;
    std::mt19937 random(12345);
    std::int8_t trial[PLAN_FIELDS], current[PLAN_FIELDS];
    std::copy(best, best + count, current);
    double current_cost = best_cost;
    for (int t = 0; t < effort; ++t) {
        std::copy(current, current + count, trial);
        const int from = static_cast<int>(random() % count), to = static_cast<int>(random() % count);
        const std::int8_t moved = trial[from];
        if (from < to) std::copy(trial + from + 1, trial + to + 1, trial + from);
        else std::copy_backward(trial + to, trial + from, trial + from + 1);
        trial[to] = moved;
        // Now and then a worse order is kept, less often as the search
        // goes on, to get out of orders that no single move improves.
        const double cost = order_cost(trial, count, fields);
        const double heat = 0.3 * (1.0 - static_cast<double>(t) / effort);
        const bool take =
            cost <= current_cost || std::uniform_real_distribution<double>(0, 1)(random) <
                                        std::exp(-(std::log(cost) - std::log(current_cost)) / std::max(heat, 1e-9));
        if (!take) continue;
        std::copy(trial, trial + count, current);
        current_cost = cost;
        if (cost < best_cost) {
            best_cost = cost;
            std::copy(trial, trial + count, best);
        }
    }
}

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
    // A field takes a slot at its first decided move: until then it has no
    // move in any record, which an empty slot also says.
    int slot_of[PLAN_FIELDS];
    std::fill(slot_of, slot_of + PLAN_FIELDS, -1);
    std::uint64_t used = 0;  // slots in use
    const auto take_slot = [&](int j) {
        if (slot_of[j] >= 0) return;
        slot_of[j] = std::countr_one(used);
        used |= std::uint64_t{1} << slot_of[j];
    };
    plan.steps = count;
    plan.width = 0;
    plan.edges = 0;
    bool start_gone = false;
    for (int i = 0; i < count; ++i) {
        plan_step& step = plan.step[i];
        const int field = order[i];
        step.back_count = 0;
        for (std::uint64_t n = KNIGHT_TARGETS[field] & fields; n; n &= n - 1) {
            const int j = position[std::countr_zero(n)];
            if (j > i) continue;
            take_slot(j);
            step.back_slot[step.back_count++] = static_cast<std::int8_t>(slot_of[j]);
        }
        if (step.back_count || last[i] == i) take_slot(i);
        plan.width = std::max(plan.width, std::popcount(used));
        step.slot = static_cast<std::int8_t>(slot_of[i]);
        step.live = static_cast<std::uint16_t>(used);
        step.start_gone = start_gone;
        step.start_slot = -1;
        if (!start_gone) step.start_slot = static_cast<std::int8_t>(slot_of[position[start]]);
        step.fields_after = static_cast<std::int8_t>(count - 1 - i);
        step.edges_before = plan.edges;
        plan.edges += step.back_count;
        step.leave_count = 0;
        for (int j = 0; j <= i; ++j)
            if (last[j] == i) {
                step.leave_slot[step.leave_count++] = static_cast<std::int8_t>(slot_of[j]);
                used &= ~(std::uint64_t{1} << slot_of[j]);
                if (order[j] == start) start_gone = true;
            }
    }
}

void make_plan(count_plan& plan, int start, std::uint64_t fields, int order_effort)
{
    std::int8_t order[PLAN_FIELDS];
    choose_order(order, fields, order_effort);
    make_plan_in_order(plan, start, order, std::popcount(fields));
}
