// The scheduler's merger, on the calling thread: it takes the finished work
// items in the walker's order, each with its pieces in depth-first order,
// adds up their steps and reports their tours in batches.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "progress/progress.h"
#include "search/scheduler.h"
#include "search/scheduler_shared.h"
#include "search_stop/search_stop.h"

// The merger, on the calling thread.

// Tours settled and not yet reported: they go out together when the merger
// is to wait, when there are REPORT_BATCH_TOURS of them, and at the end.
static settled_tour batch[REPORT_BATCH_TOURS];
static int batch_count = 0;
static tour_report batch_report = nullptr;

static void report_batch()
{
    if (batch_count == 0) return;
    batch_report(batch, batch_count);
    batch_count = 0;
}

static int batch_tours = REPORT_BATCH_TOURS;
static long hold_ms = REPORT_HOLD_MS;

void set_report_batch(int tours, long hold)
{
    batch_tours = tours > 0 ? std::min(tours, REPORT_BATCH_TOURS) : REPORT_BATCH_TOURS;
    hold_ms = hold > 0 ? hold : REPORT_HOLD_MS;
}
int report_batch_tours() { return batch_tours; }
long report_hold_ms() { return hold_ms; }

static void settle_tour(const found_tour& tour, std::uint64_t steps)
{
    settled_tour& settled = batch[batch_count++];
    std::memcpy(settled.course, tour.course, sizeof settled.course);
    settled.steps = steps;
    if (batch_count == batch_tours) report_batch();
}

// The merger sleeps only with every settled tour reported.
template <typename ready_test>
static void merger_wait(ready_test ready)
{
    if (ready()) return;
    report_batch();
    sleep_until(merger_wake, ready);
}

// Waits until ring item `index` is handed out; false when the walker is
// done without it, or the search was stopped from outside.
static bool wait_for_item(std::uint64_t index)
{
    merger_wait([&] {
        return produced.load(std::memory_order_acquire) > index || walker_finished.load() || search_stopped.load();
    });
    return produced.load(std::memory_order_acquire) > index && !search_stopped.load();
}

// The state that the plain recursion leaves when the last tour wanted has
// been reported: every call still open, from the tour's last entry back to
// `depth`, goes on with its remaining moves, each taking a free target whose
// call returns at once, then frees its own field.
static void unwind_after_last_tour(course_walk& walk, const found_tour& tour, int depth)
{
    std::memcpy(walk.course, tour.course, sizeof walk.course);
    walk.free = 0;  // a tour has taken every field
    for (int d = FIELD_COUNT; d >= depth; --d) {
        const int field = tour.course[d];
        const move_list& moves = MOVES[field];
        int m =
            d < FIELD_COUNT ? move_to(field, tour.course[d + 1]) + 1 : 0;  // after the move whose call made the tour
        for (; m < moves.count; ++m) {
            const int target = moves.target[m];
            if (!(walk.free & bit_of(target))) continue;
            walk.free &= ~bit_of(target);
            walk.course[d + 1] = static_cast<std::int8_t>(target);
        }
        walk.free |= bit_of(field);
        walk.course[d] = IDLE_FIELD;
    }
}

// The merger's result: where the merge ended.
enum class merge_end { merged, cut, stopped, short_of_memory };

// The shortage the merger came to.
static memory_shortage merged_shortage;

// Reports the task's tours as they come, then those of the pieces it handed
// away, in depth-first order, adding up the steps; `cut` once the last tour
// wanted is settled, with `last` that tour and `steps` its step count.
static merge_end merge_task(work_task& task, course_walk& walk, std::uint64_t& steps, found_tour& last)
{
    const std::uint64_t base = steps;
    std::size_t taken = 0;
    raise_figure(progress_steps_live, base);
    task.front_base.store(base, std::memory_order_relaxed);
    task.front_tours.store(walk.tours_left, std::memory_order_release);
    if (task.path_length == 0) front_item.store(task.order, std::memory_order_release);
    merger_task = &task;
    for (;;) {
        const bool done = task.done.load();
        const std::size_t found = task.tour_count.load(std::memory_order_acquire);
        for (; taken < found; ++taken) {
            {
                std::lock_guard<std::mutex> hold(task.tours_lock);
                last = task.tours[taken];
            }
            assert(base + last.steps >= steps && "a tour's steps are those before it in depth-first order");
            settle_tour(last, base + last.steps);
            if (--walk.tours_left == 0) {
                steps = base + last.steps;
                return merge_end::cut;
            }
        }
        if (done) break;
        merger_wait([&] { return task.done.load() || task.tour_count.load() > taken || search_stopped.load(); });
        if (search_stopped.load() && !task.done.load()) return merge_end::stopped;
    }
    assert(task.tours.size() == taken && "every tour of a task done is settled");
    // Its tours so far come before the shortage; its pieces after it.
    if (task.shortage.short_of_memory) {
        merged_shortage = task.shortage;
        return merge_end::short_of_memory;
    }
    // The piece handed away last holds the earliest moves.
    std::uint64_t counted = 0;
    for (auto it = task.handed.rbegin(); it != task.handed.rend(); ++it) {
        assert(it->mark >= counted && it->mark <= task.steps && "pieces come in the order of their marks");
        steps += it->mark - counted;
        counted = it->mark;
        const merge_end end = merge_task(*it->piece, walk, steps, last);
        if (end != merge_end::merged) return end;
        it->piece.reset();
    }
    steps += task.steps - counted;
    return merge_end::merged;
}

bool parallel_walk(course_walk& walk, int depth, tour_report report)
{
    if (search_threads() < 2 || depth + 1 >= split_setting) return false;
    std::thread walker;
    std::vector<std::thread> workers;
    if (!start_threads(walk, depth, walker, workers)) return false;
    batch_report = report;
    merged_shortage = memory_shortage{};
    std::uint64_t steps = walk.steps;
    found_tour last{};
    merge_end end = merge_end::merged;
    for (std::uint64_t index = 0; wait_for_item(index); ++index) {
        work_task& item = ring[index % RING_SIZE];
        steps += item.steps_before;
        end = merge_task(item, walk, steps, last);
        if (end != merge_end::merged) break;  // its worker may still be at it: the slot stays taken
        merged.store(index + 1, std::memory_order_release);
        wake_one(walker_wake);
        wake_one(work_wake);
        progress_steps.store(steps, std::memory_order_relaxed);
    }
    report_batch();
    const bool cut = end == merge_end::cut;
    stop_threads(walker, workers);
    // The walker's own, once it has ended: after every item it handed out.
    if (end == merge_end::merged && !search_stopped.load() && walker_shortage.short_of_memory)
        merged_shortage = walker_shortage;
    // Every tour before it is reported: now the run ends saying why.
    if (merged_shortage.short_of_memory) raise_memory_shortage(merged_shortage);
    if (cut) {
        unwind_after_last_tour(walk, last, depth);
        walk.steps = steps + static_cast<std::uint64_t>(FIELD_COUNT - depth + 1);  // each open call leaves its field
    } else {
        walk.free = walker_end.free;
        std::memcpy(walk.course, walker_end.course, sizeof walk.course);
        walk.steps = steps + walker_tail_steps;
    }
    return true;
}
