#include "search/tour_possible.h"

bool colours_fit(int field, field_set free)
{
    const field_set own_colour = (EVEN_FIELDS & bit_of(field)) ? EVEN_FIELDS : ALL_FIELDS & ~EVEN_FIELDS;
    const int own = field_count(free & own_colour);
    const int other = field_count(free) - own;
    return own == other || own + 1 == other;
}

// The free fields must all be reachable, and at most two of them (the next
// field and the last) may have fewer than two free neighbours. The colours
// need no look: they fit below every state whose own colours fit.
bool tour_possible(int field, field_set free)
{
    if (!free) return true;
    const field_set next = MOVES[field].targets & free;
    if (!next) return false;
    field_set one = 0, two = 0;  // free fields with at least one, two free neighbours
    for (const set_move& move : SET_MOVES) {
        const field_set neighbour = moved(free, move);
        two |= one & neighbour;
        one |= neighbour;
    }
    const field_set weak = free & ~two;
    if (weak) {
        if ((free & ~one) && (free & (free - 1))) return false;  // a field no course can pass through
        const int weak_count = field_count(weak);
        if (weak_count > 2) return false;
        if (weak_count == 2 && !(weak & next)) return false;
    }
    return connected_fields(next, free, free) == free;
}
