// The order in which the exact counter takes the fields of a state, and the
// slots their frontier records occupy while their moves are being decided.
#pragma once

#include <array>
#include <cstdint>

#include "geometry/geometry.h"

inline constexpr int PLAN_FIELDS = 49;
// A frontier record is 16 slots of 4 bits, one 64-bit word.
inline constexpr int MAX_WIDTH = 16;

// One field taken in: its moves back to fields taken in before it are
// decided, then the fields with no undecided move left leave the frontier.
struct plan_step {
    std::int8_t slot;  // slot of the field taken in; -1 while it has no move decided
    std::int8_t back_count;
    std::int8_t back_slot[8];  // slots of its neighbours taken in before it
    std::int8_t leave_count;
    std::int8_t leave_slot[PLAN_FIELDS];  // slots freed after the step
    std::int8_t start_slot;               // slot of the knight's field while it is on the frontier, else -1
    bool start_gone;                      // the knight's field left in an earlier step
    std::uint16_t live;                   // slots in use during the step
    std::int8_t fields_after;             // fields still to be taken in after this one
    std::int32_t edges_before;            // moves decided in earlier steps
};

struct count_plan {
    int steps;  // fields of the state, the knight's included
    int width;  // most slots in use at once
    int edges;
    plan_step step[PLAN_FIELDS];
};

// The knight's moves of each field, as a set of target fields.
inline constexpr std::array<std::uint64_t, PLAN_FIELDS> KNIGHT_TARGETS = [] {
    std::array<std::uint64_t, PLAN_FIELDS> targets{};
    for (int f = 0; f < PLAN_FIELDS; ++f) targets[f] = MOVES[f].targets;
    return targets;
}();

// Builds the plan for the knight on `start` and the fields of `fields` (which
// hold `start`), taken in an order chosen to keep the frontier narrow;
// `order_effort` bounds the search for that order (0: the best of a few
// straight sweeps only).
void make_plan(count_plan& plan, int start, std::uint64_t fields, int order_effort);

// The same for a given order of the fields (all of `fields`, each once).
void make_plan_in_order(count_plan& plan, int start, const std::int8_t* order, int count);

// The completed paths with the knight's field at one end over the fields of
// `order` taken in that order (for checks that the order does not matter);
// PATH_COUNT_TOO_WIDE when the order needs more than MAX_WIDTH slots.
inline constexpr std::uint64_t PATH_COUNT_TOO_WIDE = ~std::uint64_t{0};
std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours);
