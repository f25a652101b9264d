#include "frontier_count/frontier_order.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <random>

#include "tuning/tuning.h"

static constexpr int SIDE = 7;

// ---- The cost model of an order.

// How many records a layer may hold, from its frontier: a field with one
// decided move has no move or is an end, one with more may also be inside a
// piece; the ends pair up in any way, one of them (two, once the knight's
// field has left) an end gone. RECORDS_OF[single][multiple][gone] holds that
// for `single` fields of the first kind and `multiple` of the second. It
// ranks orders far better than 3 to the width, which sees neither the pairs
// nor that a field's first move splits its records only in two.
struct records_table {
    double of[STORED_SLOTS + 1][STORED_SLOTS + 1][2];
};

static const records_table& records_of()
{
    static const records_table table = [] {
        records_table t{};
        double pairings[2][STORED_SLOTS + 1] = {};        // j ends, up to 1 or 2 of them gone
        double odd_factorial[STORED_SLOTS + 2] = {1, 1};  // (n - 1)!! at even n
        for (int n = 2; n <= STORED_SLOTS + 1; ++n) odd_factorial[n] = n % 2 ? 0 : odd_factorial[n - 2] * (n - 1);
        for (int g = 0; g < 2; ++g)
            for (int j = 0; j <= STORED_SLOTS; ++j) {
                double binomial = 1;
                for (int m = 0; m <= std::min(g + 1, j); ++m) {
                    if ((j - m) % 2 == 0) pairings[g][j] += binomial * odd_factorial[j - m];
                    binomial = binomial * (j - m) / (m + 1);
                }
            }
        for (int single = 0; single <= STORED_SLOTS; ++single)
            for (int multiple = 0; single + multiple <= STORED_SLOTS; ++multiple) {
                // (1 + x)^single (2 + x)^multiple by its powers of x: the ways to have j ends.
                double kinds[STORED_SLOTS + 1] = {1};
                for (int f = 0; f < single + multiple; ++f)
                    for (int j = f + 1; j >= 0; --j)
                        kinds[j] = kinds[j] * (f < single ? 1 : 2) + (j ? kinds[j - 1] : 0);
                for (int g = 0; g < 2; ++g) {
                    double records = 0;
                    for (int j = 0; j <= single + multiple; ++j) records += kinds[j] * pairings[g][j];
                    t.of[single][multiple][g] = records;
                }
            }
        return t;
    }();
    return table;
}

// The model's records of each layer of the order (into estimate[0 .. count]
// when given) and their sum, a million times over for each slot the order
// needs past STORED_SLOTS, so that the annealing finds its way from a sweep
// that is too wide to one that fits.
static double order_cost(const std::int8_t* order, int count, std::uint64_t fields, int start, double* estimate)
{
    int position[PLAN_FIELDS];
    for (int i = 0; i < count; ++i) position[order[i]] = i;
    int single_change[PLAN_FIELDS + 1] = {}, multiple_change[PLAN_FIELDS + 1] = {};
    int start_leaves = count;
    for (int i = 0; i < count; ++i) {
        // The steps that decide this field's moves, in order.
        int decided[8], n = 0;
        for (std::uint64_t t = KNIGHT_TARGETS[order[i]] & fields; t; t &= t - 1) {
            int step = std::max(i, position[std::countr_zero(t)]), at = n++;
            for (; at > 0 && decided[at - 1] > step; --at) decided[at] = decided[at - 1];
            decided[at] = step;
        }
        if (n == 0) continue;
        const int first = decided[0], last = decided[n - 1];
        if (order[i] == start) start_leaves = last;
        if (first == last) continue;  // on the frontier within one step only
        const int second = n > 1 ? std::min(decided[1], last) : last;
        ++single_change[first];
        --single_change[second];
        ++multiple_change[second];
        --multiple_change[last];
    }
    const records_table& table = records_of();
    double cost = 0;
    int single = 0, multiple = 0, widest = 0;
    if (estimate) estimate[0] = 1;
    for (int k = 0; k < count; ++k) {
        single += single_change[k];
        multiple += multiple_change[k];
        widest = std::max(widest, single + multiple);
        const double records = single + multiple <= STORED_SLOTS ? table.of[single][multiple][k >= start_leaves]
                                                                 : table.of[0][STORED_SLOTS][1];
        cost += records;
        if (estimate) estimate[k + 1] = records;  // the layer after step k
    }
    return widest > STORED_SLOTS ? cost * std::pow(ORDER_WIDE_PENALTY, widest - STORED_SLOTS) : cost;
}

// The fields sorted by a straight sweep over the board: by a*letter+b*digit.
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

// The best of the straight sweeps, then single fields moved at random, by
// simulated annealing on the cost model.
// The order of the whole board that an annealing on a finer model than
// order_cost found (a1 = 0, a2 = 1, ..., g7 = 48): from a2 it makes 1.77e9
// records in all where the best sweep makes 2.27e9, its widest layer holds
// 71M records instead of 156M, and its wide layers lie between narrow ones
// with several slots inert from one to the other, so that they are counted
// group by group. It serves any start field: the start is one of its fields.
static constexpr std::int8_t WHOLE_BOARD_ORDER[PLAN_FIELDS] = {
    47, 37, 11, 43, 9,  33, 19, 29, 1,  25, 5,  23, 15, 0,  10, 39, 6,  20, 18, 48, 14, 42, 24, 22, 4,
    34, 32, 38, 46, 28, 30, 2,  16, 26, 44, 41, 31, 35, 13, 17, 7,  45, 27, 40, 12, 3,  21, 36, 8};

static void choose_order(std::int8_t* best, std::uint64_t fields, int start, int effort)
{
    if (fields == (std::uint64_t{1} << PLAN_FIELDS) - 1) {
        std::copy(WHOLE_BOARD_ORDER, WHOLE_BOARD_ORDER + PLAN_FIELDS, best);
        return;
    }
    static constexpr int DIRECTIONS[][2] = {{7, 1},   {1, 7},  {7, -1}, {-1, 7}, {-7, 1},  {1, -7}, {-7, -1},
                                            {-1, -7}, {1, 1},  {1, -1}, {-1, 1}, {-1, -1}, {2, 1},  {1, 2},
                                            {2, -1},  {-1, 2}, {-2, 1}, {1, -2}, {-2, -1}, {-1, -2}};
    const int count = std::popcount(fields);
    double best_cost = 2e300;
    for (const auto& d : DIRECTIONS) {
        std::int8_t order[PLAN_FIELDS];
        sweep_order(order, fields, d[0], d[1]);
        const double cost = order_cost(order, count, fields, start, nullptr);
        if (cost < best_cost) {
            best_cost = cost;
            std::copy(order, order + count, best);
        }
    }
    if (count < 3) return;
    std::mt19937 random(ORDER_SEED);
    std::int8_t trial[PLAN_FIELDS], current[PLAN_FIELDS];
    std::copy(best, best + count, current);
    double current_cost = best_cost;
    for (int t = 0; t < effort; ++t) {
        std::copy(current, current + count, trial);
        const int from = static_cast<int>(random() % count);
        // Mostly short moves: a field far from its place rarely helps.
        int to = from + static_cast<int>(random() % 9) - 4;
        if (t % 4 == 0) to = static_cast<int>(random() % count);
        to = std::clamp(to, 0, count - 1);
        const std::int8_t moved = trial[from];
        if (from < to) std::copy(trial + from + 1, trial + to + 1, trial + from);
        else std::copy_backward(trial + to, trial + from, trial + from + 1);
        trial[to] = moved;
        const double cost = order_cost(trial, count, fields, start, nullptr);
        const double heat = ORDER_START_HEAT * (1.0 - static_cast<double>(t) / effort);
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

// ---- Slots.

struct slot_state {
    int slot_of[PLAN_FIELDS];  // by position in the order; -1 without a slot
    std::uint32_t used;        // slots in use
};

static void take_slot(slot_state& state, int position)
{
    if (state.slot_of[position] >= 0) return;
    const int slot = std::countr_one(state.used);
    assert(slot < STEP_SLOTS);
    state.slot_of[position] = slot;
    state.used |= 1u << slot;
}

// The slots of step i: its field and its back neighbours take theirs, the
// fields with no move left leave, and slots past the stored ones move into
// freed ones.
static bool plan_one_step(count_plan& plan, slot_state& state, const std::int8_t* order, const int* position,
                          const int* last, std::uint64_t fields, int i, bool& start_gone)
{
    plan_step& step = plan.step[i];
    const int field = order[i];
    step.field = static_cast<std::int8_t>(field);
    step.live_in = state.used;
    step.back_count = 0;
    std::uint32_t touched = 0;
    for (std::uint64_t n = KNIGHT_TARGETS[field] & fields; n; n &= n - 1) {
        const int j = position[std::countr_zero(n)];
        if (j > i) continue;
        take_slot(state, j);
        step.back_slot[step.back_count++] = static_cast<std::int8_t>(state.slot_of[j]);
        touched |= 1u << state.slot_of[j];
    }
    if (step.back_count || last[i] == i) take_slot(state, i);
    step.slot = static_cast<std::int8_t>(state.slot_of[i]);
    if (step.slot >= 0) touched |= 1u << step.slot;
    step.live_step = state.used;
    step.start_gone = start_gone;
    step.start_slot = start_gone ? -1 : static_cast<std::int8_t>(state.slot_of[position[plan.start]]);
    step.fields_after = static_cast<std::int8_t>(plan.steps - 1 - i);
    plan.step_width = std::max(plan.step_width, std::popcount(state.used));
    step.leave_count = 0;
    for (int j = 0; j <= i; ++j) {
        if (last[j] != i || state.slot_of[j] < 0) continue;
        const int slot = state.slot_of[j];
        step.leave_slot[step.leave_count++] = static_cast<std::int8_t>(slot);
        touched |= 1u << slot;
        state.used &= ~(1u << slot);
        state.slot_of[j] = -1;
        if (order[j] == plan.start) start_gone = true;
    }
    step.touched = touched;
    std::fill(step.out_slot, step.out_slot + STEP_SLOTS, std::int8_t{-1});
    step.relocates = false;
    step.move_count = 0;
    if (std::popcount(state.used) > STORED_SLOTS) return false;
    for (int j = 0; j <= i; ++j) {
        int slot = state.slot_of[j];
        if (slot < 0) continue;
        if (slot >= STORED_SLOTS) {
            const int to = std::countr_one(state.used);
            state.used = (state.used & ~(1u << slot)) | 1u << to;
            state.slot_of[j] = to;
            step.out_slot[slot] = static_cast<std::int8_t>(to);
            step.relocates = true;
            step.move_from[step.move_count] = static_cast<std::int8_t>(slot);
            step.move_to[step.move_count++] = static_cast<std::int8_t>(to);
            continue;
        }
        step.out_slot[slot] = static_cast<std::int8_t>(slot);
    }
    plan.width = std::max(plan.width, std::popcount(state.used));
    return true;
}

bool make_plan_in_order(count_plan& plan, int start, const std::int8_t* order, int count)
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
    plan.steps = count;
    plan.width = 0;
    plan.step_width = 0;
    plan.start = start;
    slot_state state{};
    std::fill(state.slot_of, state.slot_of + PLAN_FIELDS, -1);
    bool start_gone = false;
    for (int i = 0; i < count; ++i)
        if (!plan_one_step(plan, state, order, position, last, fields, i, start_gone)) return false;
    order_cost(order, count, fields, start, plan.estimate);
    assert(plan.width <= STORED_SLOTS && plan.step_width <= STEP_SLOTS);
    return true;
}

bool make_plan(count_plan& plan, int start, std::uint64_t fields, int order_effort)
{
    std::int8_t order[PLAN_FIELDS];
    choose_order(order, fields, start, order_effort);
    return make_plan_in_order(plan, start, order, std::popcount(fields));
}

std::uint32_t inert_slots(const count_plan& plan, int s, int e)
{
    std::uint32_t inert = plan.step[s].live_in;
    for (int k = s; k < e && inert; ++k) inert &= ~plan.step[k].touched;
    return inert;
}

int layer_width(const count_plan& plan, int s) { return std::popcount(plan.step[s].live_in); }
