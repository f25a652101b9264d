// The scheduler's threads: its settings, and the start and end of the
// walker and the workers around one parallel walk.
#include "search/scheduler.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "platform/cores.h"
#include "platform/signal_hold.h"
#include "progress/progress.h"
#include "search/scheduler_shared.h"
#include "search_stop/search_stop.h"

static int thread_setting = 0;

int search_threads() { return thread_setting > 0 ? thread_setting : usable_cores(); }

// The counts inside the search take as many threads as the search.
void set_search_threads(int threads)
{
    thread_setting = threads;
    frontier_count_threads = search_threads();
}
int split_depth() { return split_setting; }
void set_split_depth(int depth) { split_setting = std::clamp(depth, 2, FIELD_COUNT); }

// Test knob: thread starts from this one on are refused, as a system out of
// threads would refuse them, or one out of memory for their state.
static int refused_from = -1;
static bool refused_as_bad_alloc = false;
void set_refused_threads(int from, bool as_bad_alloc)
{
    refused_from = from;
    refused_as_bad_alloc = as_bad_alloc;
}

static std::thread start_thread(int index, void (*run)(course_walk, int), const course_walk& walk, int depth)
{
    if (refused_from >= 0 && index >= refused_from) {
        if (refused_as_bad_alloc) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return run ? std::thread(run, walk, depth) : std::thread(run_worker);
}

static bool stopped_from_outside = false;

void stop_threads(std::thread& walker, std::vector<std::thread>& workers)
{
    stopped_from_outside = search_stopped.exchange(true);
    wake_all(work_wake);
    wake_all(walker_wake);
    walker.join();
    for (std::thread& worker : workers) worker.join();
    search_stopped = stopped_from_outside;
    merger_task = nullptr;
    front_item = NO_ITEM;
    waiting_pieces.clear();
    waiting_piece_count = 0;
    reserved_pieces = 0;
    for (std::uint64_t i = 0; i < RING_SIZE; ++i) ring[i].handed.clear();
}

// The walker and up to one worker a core; false, with every thread ended
// again, when the walker or not even one worker could start.
bool start_threads(const course_walk& walk, int depth, std::thread& walker, std::vector<std::thread>& workers)
{
    if (!ring) {
        try {
            ring = std::make_unique<work_task[]>(RING_SIZE);
        } catch (const std::bad_alloc&) {
            return false;  // no room for the ring: the walk stays on the calling thread
        }
    }
    produced = 0;
    claimed = 0;
    merged = 0;
    walker_finished = false;
    walker_shortage = memory_shortage{};
    next_item = 0;
    steps_at_last_item = walk.steps;
    tours_wanted_per_task = walk.tours_left;
    start_depth = depth;
    raise_figure(progress_steps_live, walk.steps);
    const int threads = search_threads();  // the cores, asked of the system once
    // Room for every worker first: a thread started could then never be
    // lost to a failed growth while it still runs.
    try {
        workers.reserve(static_cast<std::size_t>(threads));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Started under the hold, the threads keep the ending signals held for
    // good: a signal then reaches only this thread, never in the middle of a
    // results piece.
    hold_ending_signals();
    try {
        walker = start_thread(0, run_walker, walk, depth);
        for (int i = 1; i <= threads; ++i) workers.push_back(start_thread(i, nullptr, walk, depth));
    } catch (const std::system_error&) {
        // As many as the system gives.
    } catch (const std::bad_alloc&) {
        // A thread's own state, or the list's room, refused: the same.
    }
    release_ending_signals();
    if (!workers.empty()) return true;
    if (walker.joinable()) stop_threads(walker, workers);
    return false;
}
