// The frontier counter's records: one 64-bit word of sixteen 4-bit slots,
// one slot for each field on the frontier (frontier_count.cpp opens with
// a worked example).
//
// Slot values: NO_MOVE, TWO_MOVES, END_GONE (one move, the piece's other
// end gone from the frontier: the knight's field or the course's far end),
// or a label from FIRST_LABEL (one move, the other end in the slot of the
// same label). Labels are renumbered in slot order so that equal records
// have equal keys; FRESH_LABEL is the one new piece a step can make.
#pragma once

#include <cassert>
#include <cstdint>

#include "frontier_count/frontier_plan.h"

inline constexpr std::uint8_t NO_MOVE = 0, TWO_MOVES = 1, END_GONE = 2, FIRST_LABEL = 3, FRESH_LABEL = 15;

// A record: slot i in bits 4i to 4i + 3, kept in a register while a step
// works on it.
using record = std::uint64_t;

inline constexpr record NIBBLE_ONES = 0x1111111111111111ULL;

inline unsigned slot_value(record r, int slot)
{
    assert(slot >= 0 && slot < MAX_WIDTH);
    return static_cast<unsigned>(r >> (4 * slot) & 15);
}

inline record with_slot(record r, int slot, unsigned value)
{
    assert(slot >= 0 && slot < MAX_WIDTH && value <= FRESH_LABEL);  // a slot and a label fit the record's 4 bits
    return (r & ~(record{15} << (4 * slot))) | (record{value} << (4 * slot));
}

// Bit 4i is set where slot i holds `value`.
inline record slots_holding(record r, unsigned value)
{
    const record x = r ^ (NIBBLE_ONES * value);
    return ~(x | x >> 1 | x >> 2 | x >> 3) & NIBBLE_ONES;
}

// Whether some slot holds an end of a piece (END_GONE or a label).
inline bool holds_an_end(record r) { return (r & (NIBBLE_ONES * 14)) != 0; }
