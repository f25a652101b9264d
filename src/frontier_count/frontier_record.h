// A frontier record: for each slot of the plan, what the moves decided so far
// make of its field, in 4 bits (slot i in bits 4i .. 4i + 3):
//   0       no move yet;
//   1       two moves: the field is inside a piece of the course;
//   2 + j   one move, the piece's other end in slot j;
//   2 + i   (its own slot) one move, the piece's other end gone from the
//           frontier (the knight's field, or the far end of the course).
// The code says everything by partner, so equal records have equal keys and
// nothing is ever renumbered. Stored records use slots 0 .. 13 only, so the
// all-ones key is never a record: the tables take it as their empty mark.
#pragma once

#include <cstdint>

#include "frontier_count/frontier_order.h"

using record_key = std::uint64_t;

inline constexpr record_key NO_RECORD = ~record_key{0};
inline constexpr int MOST_OUTPUTS = 256;  // more than the 1 + 8 + 28 choices of none, one or two moves back

// The records that one record becomes through step s of the plan, into
// `out` (at most MOST_OUTPUTS); `completed` gets the courses it completes
// there (or, for tours, the tours). Returns how many records went out.
int expand_record(const count_plan& plan, int s, bool tours, record_key key, record_key* out, int& completed);

// The class (0, 1 or 2 moves) of each slot in `slots`, as one number below
// 3 to the number of slots: records of different classes never meet while
// those slots stay inert.
inline unsigned record_group(record_key key, const std::int8_t* slots, int count)
{
    unsigned group = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned code = static_cast<unsigned>(key >> (4 * slots[i]) & 15);
        group = group * 3 + (code < 2 ? code : 2);
    }
    return group;
}
