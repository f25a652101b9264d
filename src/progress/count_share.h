// The share done of an exact count that the status line shows (a whole start
// field), estimated from the count's plan and calibrated by the layers it has
// made so far. The counter tells the plan as it begins, how far it has come
// within each step, and the records each step took in and gave out; the
// share goes to progress_count_done out of progress_count_total.
#pragma once

#include <cstdint>

// Most steps a count has: one per field.
inline constexpr int COUNT_SHARE_MOST_STEPS = 49;

// A count of `steps` steps begins: for each, the frontier's width in the
// records it takes in and the moves back it decides.
void count_share_begin(int steps, const int* widths, const int* back_moves);

// Step `step` has taken `part` (0 to 1) of the records it is to take in.
// From any of the count's threads, while no step is being told done.
void count_share_at(int step, double part);

// Step `step` is done: it took in `records_in` records and gave out
// `records_out`, the input of the next step.
void count_share_step_done(int step, std::uint64_t records_in, std::uint64_t records_out);

// The count has ended: no share is shown any more.
void count_share_end();

// What the share stands at, 0 to 1, for `part` of the way through `step`.
double count_share_estimate(int step, double part);
