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
#include <condition_variable>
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
    const memory_bound bound = usable_memory_is_refused_past()      ? memory_bound::own_limit
                               : usable_memory_is_container_limit() ? memory_bound::container
                                                                    : memory_bound::machine;
    return static_cast<std::size_t>(count_budget_for(usable_memory(), bound));
}

int frontier_count_threads = usable_cores();
std::size_t frontier_count_budget = default_budget();
int frontier_count_progress_fields = FRONTIER_PROGRESS_FIELDS;
int frontier_count_thread_fields = FRONTIER_THREAD_FIELDS;
thread_local constinit std::atomic<int> frontier_count_parts_made{0};
thread_local constinit std::atomic<int> frontier_count_groups_together{0};
thread_local constinit std::atomic<int> frontier_count_groups_dropped{0};
thread_local constinit std::atomic<int> frontier_count_small_groups_together{0};
thread_local constinit std::atomic<int> frontier_count_groups_finished{0};
thread_local constinit std::atomic<int> frontier_count_groups_stepped{0};
thread_local constinit std::atomic<int> frontier_count_wide_retries{0};
thread_local constinit std::atomic<std::size_t> frontier_count_peak_memory{0};
thread_local constinit double frontier_count_share_done = 0;
std::atomic<bool> frontier_count_short_of_memory{false};
std::atomic<std::uint64_t> frontier_count_needed_bytes{0};
std::atomic<std::uint64_t> frontier_count_available_bytes{0};

static thread_local memory_shortage* shortage_sink = nullptr;

// The records each step of the last count made.
static std::atomic<std::uint64_t> step_records[PLAN_FIELDS];

std::uint64_t frontier_count_step_records(int step)
{
    return step >= 0 && step < PLAN_FIELDS ? step_records[step].load(std::memory_order_relaxed) : 0;
}

void keep_shortages_in(memory_shortage* sink) { shortage_sink = sink; }

bool count_fell_short() { return shortage_sink && shortage_sink->short_of_memory; }

void raise_memory_shortage(const memory_shortage& shortage)
{
    frontier_count_available_bytes = shortage.available;
    frontier_count_needed_bytes = shortage.needed;
    frontier_count_short_of_memory = true;
    search_stopped = true;
}

// The thread's first shortage goes to its sink when it has one.
static void note_memory_shortage(std::uint64_t needed, std::uint64_t available)
{
    memory_shortage* sink = shortage_sink;
    if (!sink) {
        raise_memory_shortage({true, needed, available});
    } else if (!sink->short_of_memory) {
        *sink = {true, needed, available};
    }
}

void frontier_count_not_started(std::size_t needed) { note_memory_shortage(needed, usable_memory_now()); }

// ---- The budget, one for the whole process.

static std::mutex budget_lock;
static std::condition_variable budget_freed;
static std::int64_t budget_taken = 0;  // under budget_lock
static int whole_wanted = 0;           // counts waiting for the whole budget

// The part of the budget a count takes: up to `wanted`, but at least
// `least`, waiting for other counts to give theirs back until there is. A
// count that waits for the whole budget comes before any new one.
static std::int64_t take_budget(std::int64_t wanted, std::int64_t least)
{
    const auto whole = static_cast<std::int64_t>(frontier_count_budget);
    wanted = std::min(wanted, whole);
    least = std::min(least, wanted);
    const bool all = least == whole;
    std::unique_lock<std::mutex> hold(budget_lock);
    if (all) ++whole_wanted;
    budget_freed.wait(hold, [&] { return whole - budget_taken >= least && (all || whole_wanted == 0); });
    if (all) --whole_wanted;
    const std::int64_t got = std::max<std::int64_t>(std::min(wanted, whole - budget_taken), least);
    budget_taken += got;
    return got;
}

static void give_budget(std::int64_t bytes)
{
    {
        const std::lock_guard<std::mutex> hold(budget_lock);
        budget_taken -= bytes;
    }
    budget_freed.notify_all();
}

// ---- A count.

// One try at the count; std::bad_alloc when the driver itself found no room.
static void count_once(count_run& run, worker_pool* pool)
{
    run.completed = 0;
    run.cost_done = 0;
    run.records_done = 0;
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

// The tries at the count in the budget it took; whether one was done.
static bool count_in_budget(count_run& run, bool on_threads)
{
    // A count on the calling thread alone, or too small for threads, is
    // planned for one; any other for the same tasks on every machine.
    run.plan_threads = static_cast<int>(
        std::clamp<std::int64_t>(run.memory.budget / MIN_THREAD_BYTES, 1, on_threads ? FRONTIER_PLAN_THREADS : 1));
    run.threads = std::clamp(frontier_count_threads, 1, run.plan_threads);
    run.short_of_memory = false;
    run.needed_bytes = 0;
    worker_pool* pool = pool_start(run);
    bool done = false;
    for (int attempt = 0; pool && attempt < WHOLE_COUNT_TRIES && !done; ++attempt) {
        try {
            // A share of the budget for the tables of the threads, the rest for the layers.
            run.task_bytes = run.memory.budget / (TABLE_SHARE * run.plan_threads);
            count_once(run, pool);
            done = true;
        } catch (const std::bad_alloc&) {
            run.available_bytes = memory_room_now(run.memory);
            pool_release_tables(pool);
        }
    }
    if (pool) pool_stop(run, pool);
    if (!pool) run.available_bytes = memory_room_now(run.memory);  // short at once
    return done && !run.short_of_memory;
}

// Runs the plan: the completed paths with the knight's field at one end.
static std::uint64_t run_plan(count_run& run, count_manner manner)
{
    const int size = run.plan.steps;
    run.shown = manner == count_manner::shown && size >= frontier_count_progress_fields;
    const bool on_threads = manner != count_manner::caller_alone && size >= frontier_count_thread_fields;
    // A count alone beside others may run on every thread of the search at
    // once: a share of the budget each at most, and a small one at least.
    const auto whole = static_cast<std::int64_t>(frontier_count_budget);
    const std::int64_t wanted = manner == count_manner::caller_alone ? whole / ALONE_COUNT_SHARE : whole;
    run.memory.budget =
        take_budget(wanted, std::max(whole / (4 * std::max(frontier_count_threads, 1)), MIN_THREAD_BYTES));
    count_memory* outer = container_memory();
    container_memory() = &run.memory;
    if (run.shown) {
        // The number last but one, and the total last: a reader that finds
        // the same number before and after the figures has them all of
        // this count (count_figures_now).
        progress_count_done.store(0, std::memory_order_seq_cst);
        progress_count_estimate.store(0, std::memory_order_seq_cst);
        progress_count_records.store(0, std::memory_order_seq_cst);
        progress_count_whole.store(0, std::memory_order_seq_cst);
        progress_count_start_ms.store(clock_milliseconds(), std::memory_order_seq_cst);
        progress_count_number.fetch_add(1, std::memory_order_seq_cst);
        progress_count_total.store(COUNT_SHARE_UNITS, std::memory_order_seq_cst);
    }
    bool done = count_in_budget(run, on_threads);
    if (!done && run.memory.budget < whole && !count_stopped()) {
        // Short in a part of the budget: again with all of it, once the
        // other counts have given theirs back.
        give_budget(run.memory.budget);
        run.memory.budget = take_budget(whole, whole);
        done = count_in_budget(run, on_threads);
    }
    // Available: what it could have had when it ran short.
    if (!done)
        note_memory_shortage(
            run.needed_bytes.load() ? run.needed_bytes.load() : static_cast<std::uint64_t>(run.memory.peak.load()),
            run.available_bytes.load());
    frontier_count_peak_memory = static_cast<std::size_t>(run.memory.peak.load());
    frontier_count_parts_made = run.parts_made.load();
    frontier_count_groups_together = run.groups_together.load();
    frontier_count_groups_dropped = run.groups_dropped.load();
    frontier_count_small_groups_together = run.small_groups_together.load();
    frontier_count_groups_finished = run.groups_finished.load();
    frontier_count_groups_stepped = run.groups_stepped.load();
    frontier_count_wide_retries = run.wide_retries.load();
    frontier_count_share_done = run.cost_done;
    for (int k = 0; k < PLAN_FIELDS; ++k)
        step_records[k].store(static_cast<std::uint64_t>(run.all.out[k]), std::memory_order_relaxed);
    container_memory() = outer;
    if (run.shown) {
        // The total first: a reader that takes the share, then the total,
        // never sees the share fall under a total still shown.
        progress_count_total.store(0, std::memory_order_seq_cst);
        progress_count_done.store(0, std::memory_order_seq_cst);
        progress_count_estimate.store(0, std::memory_order_seq_cst);
        progress_count_records.store(0, std::memory_order_seq_cst);
        progress_count_whole.store(0, std::memory_order_seq_cst);
    }
    give_budget(run.memory.budget);
    if (!done || count_stopped()) return 0;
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

// Test hook: this many plans from now on fail, as a state would whose every
// order needs more slots than a record has.
static std::atomic<int> plans_to_refuse{0};
void frontier_count_refuse_plans(int plans) { plans_to_refuse = plans; }

static bool plan_made(count_plan& plan, int start, std::uint64_t fields, int effort)
{
    if (plans_to_refuse.load(std::memory_order_relaxed) > 0 && plans_to_refuse.fetch_sub(1) > 0) {
        plan = count_plan{};  // of no use, as a plan left half made
        return false;
    }
    return make_plan(plan, start, fields, effort);
}

static std::uint64_t count_paths(int start, std::uint64_t fields, bool tours, count_manner manner);

// The paths from `start` as the sums over its moves of the paths from each
// target, one field fewer: for a state no plan fits, until one fits.
static std::uint64_t count_paths_by_moves(int start, std::uint64_t fields, bool tours, count_manner manner)
{
    const std::uint64_t rest = fields & ~(std::uint64_t{1} << start);
    std::uint64_t paths = 0;
    for (std::uint64_t n = KNIGHT_TARGETS[start] & rest; n && !count_stopped(); n &= n - 1) {
        const int target = std::countr_zero(n);
        const std::uint64_t free = rest & ~(std::uint64_t{1} << target);
        paths += tours ? frontier_count_tours(target, free, manner) : frontier_count_courses(target, free, manner);
    }
    return count_stopped() ? 0 : paths;
}

static std::uint64_t count_paths(int start, std::uint64_t fields, bool tours, count_manner manner)
{
    const std::unique_ptr<count_run> run(new (std::nothrow) count_run);
    if (!run) {
        frontier_count_not_started(sizeof(count_run));
        return 0;
    }
    const int size = std::popcount(fields);
    bool planned = plan_made(run->plan, start, fields, order_effort(size, manner));
    // No 7x7 state has been seen to need the longer look.
    for (int effort = FRONTIER_LONG_ORDER_TRIALS; !planned && effort <= 16 * FRONTIER_LONG_ORDER_TRIALS; effort *= 4)
        planned = plan_made(run->plan, start, fields, effort);
    if (!planned) return count_paths_by_moves(start, fields, tours, manner);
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
