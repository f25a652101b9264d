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

// The free targets of the knight on `field`, those with the fewest free
// targets of their own first: a course that leaves such a field for later
// seldom comes back for it.
static int targets_by_moves_on(int field, field_set free, int* targets)
{
    int moves_on[MOVE_COUNT];
    int count = 0;
    for (field_set next = MOVES[field].targets & free; next; next &= next - 1) {
        const int target = std::countr_zero(next);
        const int on = field_count(MOVES[target].targets & free & ~bit_of(target));
        int i = count++;
        for (; i > 0 && moves_on[i - 1] > on; --i) {
            targets[i] = targets[i - 1];
            moves_on[i] = moves_on[i - 1];
        }
        targets[i] = target;
        moves_on[i] = on;
    }
    return count;
}

static bool look_for_tour(int field, field_set free, long& calls)
{
    if (!free) return true;
    if (--calls < 0) return false;
    int targets[MOVE_COUNT];
    const int count = targets_by_moves_on(field, free, targets);
    for (int i = 0; i < count && calls >= 0; ++i) {
        const field_set rest = free & ~bit_of(targets[i]);
        if (tour_possible(targets[i], rest) && look_for_tour(targets[i], rest, calls)) return true;
    }
    return false;
}

bool tour_found_quickly(int field, field_set free, long calls) { return look_for_tour(field, free, calls); }
