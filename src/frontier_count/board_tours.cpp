#include "frontier_count/board_tours.h"

#include <algorithm>

#include "frontier_count/frontier_count.h"
#include "geometry/geometry.h"
#include "search_stop/search_stop.h"

std::uint64_t start_field_tours(int field)
{
    // A knight changes colour with every move, so a tour from a field of the
    // 24 would need 25 of them.
    if (!(EVEN_FIELDS & bit_of(field))) return 0;
    return frontier_count_tours(field, ALL_FIELDS & ~bit_of(field), count_manner::shown);
}

// One of the eight symmetries: letters mirrored, digits mirrored, the two swapped.
static int mirrored(int field, int symmetry)
{
    int letter = field / BOARD_SIDE, digit = field % BOARD_SIDE;
    if (symmetry & 1) letter = BOARD_SIDE - 1 - letter;
    if (symmetry & 2) digit = BOARD_SIDE - 1 - digit;
    if (symmetry & 4) std::swap(letter, digit);
    return letter * BOARD_SIDE + digit;
}

int symmetry_class_field(int field)
{
    constexpr int SYMMETRIES = 8;
    int lowest = field;
    for (int symmetry = 1; symmetry < SYMMETRIES; ++symmetry) lowest = std::min(lowest, mirrored(field, symmetry));
    return lowest;
}

static bool cut_short() { return frontier_count_short_of_memory.load() || search_stopped.load(); }

bool count_board_tours(board_tour_counts& tours)
{
    // The class fields come first in the order of bit indices.
    for (int field = 0; field < FIELD_COUNT; ++field) {
        const int counted = symmetry_class_field(field);
        tours[field] = counted == field ? start_field_tours(field) : tours[counted];
        if (cut_short()) return false;
    }
    return true;
}
