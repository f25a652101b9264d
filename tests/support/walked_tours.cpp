/*
 * Counts by plain recursion the ways to visit all free fields from `field`: with none left there
 * is one way, and a dead end adds 0.
 */
#include "support/walked_tours.h"

#include "geometry/geometry.h"

std::uint64_t walk_tours(int field, std::uint64_t free)
{
    if (!free) return 1;
    std::uint64_t count = 0;
    for (field_set n = MOVES[field].targets & free; n; n &= n - 1) {
        const int target = std::countr_zero(n);
        count += walk_tours(target, free & ~bit_of(target));
    }
    return count;
}
