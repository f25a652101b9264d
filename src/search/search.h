// The depth-first search for tours over the run state.
#pragma once

// Extends the course from the entry at `depth` by every knight's move in the
// fixed order; reports each tour and stops once enough have been reported.
// Reads the run state as it stands and leaves it as the plain recursion would.
void knight_move(int depth);

// Called for each tour, with the whole course in place in the run state. The
// run puts the reports here; tests put a recorder.
extern void (*tour_found)();
