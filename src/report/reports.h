// The reports of a run: a console line and a file block for each tour, and the
// totals at the end. The file leads: what the console announced is in the
// file already.
#pragma once

// Counts the tour in place on the course and reports it.
void write_solution();

// The time, the summary in the file, the step count and the outcome.
void write_totals();
