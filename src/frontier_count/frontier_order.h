// The plan of a count: the order in which the counter takes the fields in,
// and for each step the slots its records use. A field holds a slot from its
// first decided move to its last; a stored record has STORED_SLOTS slots of
// 4 bits, and a step may use more for a moment (the field it takes in and
// neighbours that get their first move), which move into freed slots at its
// end.
#pragma once

#include <array>
#include <cstdint>

#include "geometry/geometry.h"

inline constexpr int PLAN_FIELDS = 49;
// Slots of a stored record: codes 2 + j name a partner slot j, and a 4-bit
// code holds j up to 13.
inline constexpr int STORED_SLOTS = 14;
// Slots a step may use: the stored ones, the new field and up to 8 more.
inline constexpr int STEP_SLOTS = 24;

struct plan_step {
    std::int8_t field;       // the field taken in
    std::int8_t slot;        // its slot during the step; -1 when no move of it is decided yet
    std::int8_t back_count;  // its moves back to fields taken in before
    std::int8_t back_slot[8];
    std::int8_t leave_count;  // fields whose moves are all decided after the step
    std::int8_t leave_slot[STEP_SLOTS];
    std::int8_t start_slot;  // the knight's field during the step, -1 when it has no slot
    bool start_gone;         // the knight's field left in an earlier step
    std::int8_t fields_after;
    std::int8_t out_slot[STEP_SLOTS];  // where a slot of the step is stored after it, -1 when it left
    bool relocates;                    // some slot past the stored ones stays: out_slot is not the identity
    std::uint32_t live_in;             // stored slots in use before the step
    std::uint32_t live_step;           // slots in use during the step
    std::uint32_t touched;             // slots whose number of moves the step may change
    std::int8_t move_count;            // the slots past the stored ones that stay, and where each goes
    std::int8_t move_from[STEP_SLOTS - STORED_SLOTS];
    std::int8_t move_to[STEP_SLOTS - STORED_SLOTS];
};

struct count_plan {
    int steps;       // fields, the knight's included
    int width;       // most stored slots in use after a step
    int step_width;  // most slots in use during a step
    int start;
    plan_step step[PLAN_FIELDS];
    double estimate[PLAN_FIELDS + 1];  // the cost model's records before each step
};

// The knight's moves of each field, as a set of target fields.
inline constexpr std::array<std::uint64_t, PLAN_FIELDS> KNIGHT_TARGETS = [] {
    std::array<std::uint64_t, PLAN_FIELDS> targets{};
    for (int f = 0; f < PLAN_FIELDS; ++f) targets[f] = MOVES[f].targets;
    return targets;
}();

// Builds the plan for the knight on `start` and the fields of `fields` (which
// hold `start`) in an order chosen to keep the records few; `order_effort`
// bounds the search for it (0: the best straight sweep). False when no order
// found fits STORED_SLOTS.
bool make_plan(count_plan& plan, int start, std::uint64_t fields, int order_effort);

// The same for a given order of the fields (all of `fields`, each once);
// false when it needs more than STORED_SLOTS slots.
bool make_plan_in_order(count_plan& plan, int start, const std::int8_t* order, int count);

// Slots in use before step s that no step s .. e - 1 touches: records that
// differ in how many moves these hold have apart descendants through layer e.
std::uint32_t inert_slots(const count_plan& plan, int s, int e);

// Stored slots in use before step s (the width of layer s).
int layer_width(const count_plan& plan, int s);
