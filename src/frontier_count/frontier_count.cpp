// The exact counter: every course from the knight's field, counted by
// dynamic programming over the frontier of an order of the fields instead of
// walked one by one.
//
// The counter takes the fields in one by one (the plan, frontier_order.cpp)
// and for each decides which of its moves back to fields taken in before
// belong to the course. The moves chosen so far form pieces of a path; a
// record keeps, for each field on the frontier (some moves decided, some
// not), what they make of it (frontier_record.h): no move, two moves, or one
// move with the other end of its piece in slot j, or gone.
//
// A worked example. Say slots 0, 1, 2 hold fields p, q, r, and the moves so
// far make one piece p-x-q (x already left, with its two moves) and nothing
// at r. Then p's code is 2 + 1 (one move, other end in slot 1), q's 2 + 0,
// r's 0: the record is 0x0023 (slot 0 in the lowest 4 bits), with a count of
// the ways to get there, say 5. Now field n is taken in, in slot 3, with
// moves back to q and r. Each is taken or not:
//   neither     n has no move:             0x0023 (n's slot still 0)
//   n-q         piece p..q-n:  p 2+3, q 1, n 2+0                = 0x2015
//   n-r         a new piece r-n: r 2+3, n 2+2                   = 0x4523
//   both        piece p..q-n-r: p 2+2, q 1, n 1, r 2+0          = 0x1214
// Fields with no undecided move then leave; say q leaves: in the first and
// third record it has one move, so p's piece now ends in a gone end (p's
// code 2 + 0, its own slot: 0x0002, 0x4502); in the others q is inside the
// piece and its slot is just emptied. Each new record takes the old one's
// count, 5, into the table of the next layer, where equal records add up. A
// record whose pieces close into one path that starts at the knight's field
// is a course: its count is added to the courses and the record goes. After
// the last field every course has been counted exactly once.
//
// How the layers are cut into tasks that fit the budget and run on the
// threads: frontier_split.cpp, frontier_table.cpp, frontier_pool.cpp.
#include "frontier_count/frontier_count.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "frontier_count/frontier_run.h"
#include "platform/clock.h"
#include "platform/cores.h"
#include "platform/memory.h"
#include "progress/progress.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// The memory the counter may take by default: a share of what the process
// may use.
static std::size_t default_budget()
{
    const int eighths = usable_memory_is_refused_past() ? FRONTIER_REFUSED_BUDGET_EIGHTHS : FRONTIER_BUDGET_EIGHTHS;
    return static_cast<std::size_t>(std::min(usable_memory() / 8 * eighths, FRONTIER_MOST_BUDGET));
}

int frontier_count_threads = usable_cores();
std::size_t frontier_count_budget = default_budget();
int frontier_count_progress_fields = FRONTIER_PROGRESS_FIELDS;
int frontier_count_thread_fields = FRONTIER_THREAD_FIELDS;
std::atomic<int> frontier_count_parts_made{0};
std::atomic<int> frontier_count_groups_together{0};
std::atomic<int> frontier_count_groups_dropped{0};
std::atomic<std::size_t> frontier_count_peak_memory{0};
std::atomic<bool> frontier_count_short_of_memory{false};
std::atomic<std::uint64_t> frontier_count_needed_bytes{0};
std::atomic<std::uint64_t> frontier_count_available_bytes{0};

// The records each step of the last count made.
static std::atomic<std::uint64_t> step_records[PLAN_FIELDS];

std::uint64_t frontier_count_step_records(int step)
{
    return step >= 0 && step < PLAN_FIELDS ? step_records[step].load(std::memory_order_relaxed) : 0;
}

// The least a refused count is taken to have asked for beyond what there is.
static constexpr std::uint64_t PAGE_BYTES = 4096;

void frontier_count_not_started(std::size_t needed)
{
    // What the system still gives, and a page more than that at least.
    const std::uint64_t available = usable_memory();
    frontier_count_available_bytes = available;
    frontier_count_needed_bytes = std::max<std::uint64_t>(needed, available + PAGE_BYTES);
    frontier_count_short_of_memory = true;
    search_stopped = true;
}

// ---- Progress.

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
    if (run.shown) show_share(run.cost_done);
}

// Each part's share of the count is the records it was to make when it was
// cut out; the time spent keeps pace with it closely enough to tell the
// time left from it too.
void show_share(double share)
{
    const auto units = static_cast<std::uint64_t>(std::min(share, 1.0) * static_cast<double>(COUNT_SHARE_UNITS));
    raise_figure(progress_count_done, units);
    raise_figure(progress_count_estimate, units);
}

// ---- A count.

// One try at the count; std::bad_alloc when the driver itself found no room.
static void count_once(count_run& run, worker_pool* pool)
{
    run.completed = 0;
    run.cost_done = 0;
    chunk_list first{&run, {}};
    chunk* root = chunk_add(run, first);
    if (!root) throw std::bad_alloc();
    root->block = memory_take(run.memory, sizeof(narrow_entry), true);
    if (!root->block) throw std::bad_alloc();
    root->bytes = sizeof(narrow_entry);
    root->size = 1;
    root->most_count = 1;
    *static_cast<narrow_entry*>(root->block) = {0, 0, 1};  // nothing decided, one way
    counted_vector<chunk_range> input;
    input.push_back({root, 0, 1});
    solve_count(run, pool, input);
}

// Runs the plan: the completed paths with the knight's field at one end.
static std::uint64_t run_plan(count_run& run, count_manner manner)
{
    const int size = run.plan.steps;
    run.shown = manner == count_manner::shown && size >= frontier_count_progress_fields;
    // A count on the calling thread alone, or too small for threads, is
    // planned for one; any other for the same tasks on every machine.
    const bool on_threads = manner != count_manner::caller_alone && size >= frontier_count_thread_fields;
    run.memory.budget = static_cast<std::int64_t>(frontier_count_budget);
    run.plan_threads = static_cast<int>(
        std::clamp<std::int64_t>(run.memory.budget / MIN_THREAD_BYTES, 1, on_threads ? FRONTIER_PLAN_THREADS : 1));
    run.threads = std::clamp(frontier_count_threads, 1, run.plan_threads);
    frontier_count_parts_made = 0;
    frontier_count_groups_together = 0;
    frontier_count_groups_dropped = 0;
    count_memory* outer = container_memory();
    container_memory() = &run.memory;
    if (run.shown) {
        progress_count_done.store(0, std::memory_order_relaxed);
        progress_count_estimate.store(0, std::memory_order_relaxed);
        progress_count_start_ms.store(clock_milliseconds(), std::memory_order_relaxed);
        progress_count_total.store(COUNT_SHARE_UNITS, std::memory_order_relaxed);
    }
    worker_pool* pool = pool_start(run);
    bool done = false;
    for (int attempt = 0; pool && attempt < WHOLE_COUNT_TRIES && !done; ++attempt) {
        try {
            // A share of the budget for the tables of the threads, the rest for the layers.
            run.task_bytes = run.memory.budget / (TABLE_SHARE * run.plan_threads);
            count_once(run, pool);
            done = true;
        } catch (const std::bad_alloc&) {
            pool_release_tables(run, pool);
        }
    }
    if (pool) pool_stop(run, pool);
    if (!done || run.short_of_memory) {
        frontier_count_needed_bytes =
            run.needed_bytes.load() ? run.needed_bytes.load() : static_cast<std::uint64_t>(run.memory.peak.load());
        frontier_count_available_bytes = static_cast<std::uint64_t>(run.memory.budget);
        frontier_count_short_of_memory = true;
        search_stopped = true;
    }
    frontier_count_peak_memory = static_cast<std::size_t>(run.memory.peak.load());
    for (int k = 0; k < PLAN_FIELDS; ++k)
        step_records[k].store(static_cast<std::uint64_t>(run.all.out[k]), std::memory_order_relaxed);
    container_memory() = outer;
    if (run.shown) {
        // The total first: a reader that takes the share, then the total,
        // never sees the share fall under a total still shown.
        progress_count_total.store(0, std::memory_order_seq_cst);
        progress_count_done.store(0, std::memory_order_seq_cst);
        progress_count_estimate.store(0, std::memory_order_seq_cst);
    }
    if (!done || run.short_of_memory || count_stopped()) return 0;
    return run.completed;
}

// The effort spent on choosing the order of the fields: a count of many
// fields is worth a long look for fewer records.
static int order_effort(int size, count_manner manner)
{
    if (size >= FRONTIER_LONG_ORDER_FIELDS && manner != count_manner::caller_alone) return FRONTIER_LONG_ORDER_TRIALS;
    if (size >= FRONTIER_ORDER_FIELDS) return FRONTIER_ORDER_TRIALS;
    return FRONTIER_SHORT_ORDER_TRIALS;
}

static std::uint64_t count_paths(int start, std::uint64_t fields, bool tours, count_manner manner)
{
    const std::unique_ptr<count_run> run(new (std::nothrow) count_run);
    if (!run) {
        frontier_count_short_of_memory = true;
        frontier_count_needed_bytes = sizeof(count_run);
        search_stopped = true;
        return 0;
    }
    const int size = std::popcount(fields);
    bool planned = make_plan(run->plan, start, fields, order_effort(size, manner));
    // No 7x7 state has been seen to need the longer look.
    for (int effort = FRONTIER_LONG_ORDER_TRIALS; !planned && effort <= 16 * FRONTIER_LONG_ORDER_TRIALS; effort *= 4)
        planned = make_plan(run->plan, start, fields, effort);
    assert(planned);
    run->tours = tours;
    return run_plan(*run, manner);
}

std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours)
{
    const std::unique_ptr<count_run> run(new count_run);
    if (!make_plan_in_order(run->plan, start, order, count)) return PATH_COUNT_TOO_WIDE;
    run->tours = tours;
    return run_plan(*run, count_manner::shown);
}

// The fields of `region` connected to `field` by knight's moves inside it,
// the field included.
static std::uint64_t connected_part(int field, std::uint64_t region)
{
    return connected_fields(bit_of(field), region, region);
}

std::uint64_t frontier_count_courses(int field, std::uint64_t free, count_manner manner)
{
    const std::uint64_t part = connected_part(field, free);
    if (part == (std::uint64_t{1} << field)) return 1;
    const std::uint64_t paths = count_paths(field, part, false, manner);
    if (count_stopped()) return 0;
    return 1 + paths;
}

std::uint64_t frontier_count_tours(int field, std::uint64_t free, count_manner manner)
{
    if (!free) return 1;
    const std::uint64_t all = free | std::uint64_t{1} << field;
    if (connected_part(field, free) != all) return 0;
    return count_paths(field, all, true, manner);
}
