// The depth-first search for tours over the run state.
#pragma once

#include "search/settled_tour.h"

// Extends the course from the entry at `depth` by every knight's move in the
// fixed order; reports each tour and stops once enough have been reported.
// Reads the run state as it stands and leaves it as the plain recursion would.
void knight_move(int depth);

// Where tours go. When tours_found is set, tours settled together come to
// it together, in order, and it counts them in `solutions` (the run's
// reports); otherwise tour_found is called for each, with its whole course
// and its steps in place in the run state (tests put a recorder there).
extern void (*tours_found)(const settled_tour* tours, int count);
extern void (*tour_found)();
