// The reports of a run: a console line and a file block for each tour, and the
// totals at the end. The file leads: what the console announced is in the
// file already.
#pragma once

#include "search/settled_tour.h"

// Counts the tours, settled together, and reports them: their blocks in one
// piece of the file, then their console lines in one write, all with one
// clock reading.
void write_solutions(const settled_tour* tours, int count);

// The time, the summary in the file, the step count and the outcome.
void write_totals();
