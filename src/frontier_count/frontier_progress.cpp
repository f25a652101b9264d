#include "frontier_count/frontier_progress.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "frontier_count/frontier_run.h"
#include "progress/progress.h"

void task_kept(count_run& run, const count_task& task)
{
    const std::lock_guard<std::mutex> hold(run.lock);
    if (task.tally) {
        task.tally->completed += task.completed;
        task.tally->share += task.share;
    } else {
        run.completed += task.completed;
    }
    run.cost_done += task.share;
}

void share_kept(count_run& run, group_tally* tally, double share)
{
    const std::lock_guard<std::mutex> hold(run.lock);
    if (tally) tally->share += share;
    run.cost_done += share;
}

// The estimate as it stands, which falls back where a layer shows more work
// ahead than thought; the share shown only rises, and stays under the whole
// until the count ends.
void show_records(double done, double whole)
{
    progress_count_records.store(static_cast<std::uint64_t>(done), std::memory_order_relaxed);
    progress_count_whole.store(static_cast<std::uint64_t>(whole), std::memory_order_relaxed);
    const double share = done / whole;
    const auto units = static_cast<std::uint64_t>(std::min(share, 1.0) * static_cast<double>(COUNT_SHARE_UNITS));
    progress_count_estimate.store(units, std::memory_order_relaxed);
    raise_figure(progress_count_done, std::min(units, COUNT_SHARE_UNITS - 1));
}
