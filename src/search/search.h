// The depth-first search for tours over the run state.
#pragma once

// Extends the course from the entry at `depth` by every knight's move in the
// fixed order; reports each tour and stops once enough have been reported.
void knight_move(int depth);

// Called for each tour, with the whole course in place; the reports by
// default. Tests put a recorder here.
extern void (*tour_found)();
