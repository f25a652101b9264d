// A tour as the search settles it: its whole course and the steps counted
// when the plain recursion reaches it. Tours settled together are reported
// together, in order.
#pragma once

#include <cstdint>

#include "geometry/board_size.h"

struct settled_tour {
    std::int8_t course[FIELD_COUNT + 1];  // the field of each course entry (entry 0 unused)
    std::uint64_t steps;
};

// The step counter as the run state holds it: a double that is only ever
// increased by 1.0 stops at 2^53.
inline double steps_as_double(std::uint64_t count)
{
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
    return static_cast<double>(count < LIMIT ? count : LIMIT);
}
