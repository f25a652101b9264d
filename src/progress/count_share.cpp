#include "progress/count_share.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/clock.h"
#include "progress/progress.h"
#include "tuning/tuning.h"

// The work of a step is the records it takes in, each weighed by the moves
// back it decides (COUNT_SHARE_MOVE_WEIGHT to their number). The records of
// a layer not made yet are those of the last layer known, times
// COUNT_SHARE_FIELD_GROWTH to the change of the frontier's width: each step
// done puts the estimate of every later one on the layer it has just made.
static int plan_steps = 0;
static int width[COUNT_SHARE_MOST_STEPS];
static double move_weight[COUNT_SHARE_MOST_STEPS];
static double records_in[COUNT_SHARE_MOST_STEPS];  // measured, or from the last layer known
static double work_before[COUNT_SHARE_MOST_STEPS + 1];

// The share shown rises steadily and never goes back, though a layer made
// may put more work ahead than thought: what is left of it shrinks as the
// estimate's own part left does since the estimate was last made, and it is
// never less than the estimate. A layer split in halves goes through the
// same steps twice, which moves neither.
static std::mutex share_lock;
static double shown_left = 1;     // 1 - the share shown
static double estimate_seen = 0;  // the estimate when shown_left last moved

// Every step's input from step `known` on, from that step's, known.
static void estimate_from(int known)
{
    for (int s = known + 1; s < plan_steps; ++s)
        records_in[s] = records_in[known] * std::pow(COUNT_SHARE_FIELD_GROWTH, width[s] - width[known]);
    work_before[0] = 0;
    for (int s = 0; s < plan_steps; ++s) work_before[s + 1] = work_before[s] + records_in[s] * move_weight[s];
}

void count_share_begin(int steps, const int* widths, const int* back_moves)
{
    plan_steps = std::clamp(steps, 0, COUNT_SHARE_MOST_STEPS);
    for (int s = 0; s < plan_steps; ++s) {
        width[s] = widths[s];
        move_weight[s] = std::pow(COUNT_SHARE_MOVE_WEIGHT, back_moves[s]);
    }
    if (plan_steps > 0) {
        records_in[0] = 1;  // the one record with nothing chosen
        estimate_from(0);
    }
    shown_left = 1;
    estimate_seen = 0;
    progress_count_done.store(0, std::memory_order_relaxed);
    progress_count_estimate.store(0, std::memory_order_relaxed);
    progress_count_start_ms.store(clock_milliseconds(), std::memory_order_relaxed);
    progress_count_total.store(COUNT_SHARE_UNITS, std::memory_order_relaxed);
}

double count_share_estimate(int step, double part)
{
    if (plan_steps == 0 || work_before[plan_steps] <= 0) return 0;
    const int s = std::clamp(step, 0, plan_steps - 1);
    const double done = work_before[s] + std::clamp(part, 0.0, 1.0) * (work_before[s + 1] - work_before[s]);
    return std::min(done / work_before[plan_steps], 1.0);
}

static void publish(std::atomic<std::uint64_t>& figure, double share)
{
    figure.store(static_cast<std::uint64_t>(share * static_cast<double>(COUNT_SHARE_UNITS)), std::memory_order_relaxed);
}

void count_share_at(int step, double part)
{
    const std::lock_guard<std::mutex> hold(share_lock);
    const double estimate = count_share_estimate(step, part);
    if (estimate <= estimate_seen) return;
    shown_left *= estimate_seen < 1 ? (1 - estimate) / (1 - estimate_seen) : 0;
    shown_left = std::min(shown_left, 1 - estimate);
    estimate_seen = estimate;
    publish(progress_count_done, 1 - shown_left);
    publish(progress_count_estimate, estimate);
}

void count_share_step_done(int step, std::uint64_t records_taken, std::uint64_t records_made)
{
    if (step < 0 || step >= plan_steps) return;
    count_share_at(step, 1.0);
    {
        const std::lock_guard<std::mutex> hold(share_lock);
        records_in[step] = static_cast<double>(records_taken);
        if (step + 1 < plan_steps) {
            records_in[step + 1] = static_cast<double>(records_made);
            estimate_from(step + 1);
        } else {
            estimate_from(step);
        }
        estimate_seen = count_share_estimate(step, 1.0);
        shown_left = std::min(shown_left, 1 - estimate_seen);
        publish(progress_count_done, 1 - shown_left);
        publish(progress_count_estimate, estimate_seen);
    }
}

void count_share_end()
{
    plan_steps = 0;
    progress_count_done.store(0, std::memory_order_relaxed);
    progress_count_estimate.store(0, std::memory_order_relaxed);
    progress_count_total.store(0, std::memory_order_relaxed);
}
