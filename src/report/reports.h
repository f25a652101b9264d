// The reports of a run: a console line and a file block for each tour, and the
// totals at the end. The file leads: what the console announced is in the
// file already.
#pragma once

#include "search/settled_tour.h"

// Takes the room of the largest piece before the search, so that no report
// has to ask for memory while the search holds most of it.
void prepare_reports();

// Counts the tours, settled together, and reports them: their blocks in one
// piece of the file, then their console lines in one write, all with one
// clock reading.
void write_solutions(const settled_tour* tours, int count);

// A piece that found no memory for its texts is neither written nor
// counted, and stops the search: its tours' steps and the totals are
// then unknown.
bool reports_ran_short_of_memory();

// Says on standard error how many tours were reported.
void report_reports_shortage();

// The time, the summary in the file, the step count and the outcome.
void write_totals();
