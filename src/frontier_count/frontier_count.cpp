#include "frontier_count/frontier_count.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <new>

#include "frontier_count/frontier_plan.h"
#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_run.h"
#include "platform/cores.h"
#include "platform/memory.h"
#include "progress/count_share.h"

// The counter takes the fields of the state one by one (the plan) and for
// each decides which of its moves back to fields taken in before belong to
// the course. A record holds, for every field on the frontier (with moves
// decided and moves still undecided), how many moves it has and, with one,
// where the other end of its piece is. Records that became equal are merged,
// their counts added; a record that can no longer become one path with the
// knight's field at one end is dropped, and a path that is complete is
// counted. Every course from the knight's field is one such path of moves.
//
// A worked example of a record and of one step. Take the fields in the order
// p, q, r, ... with the knight on p, q a knight's move from p and r one from
// q. The step that takes in q decides its move back to p: the record that
// leaves it out holds NO_MOVE in both slots; the one that takes it holds the
// same label (FIRST_LABEL) in the slots of p and q, each one end of the one
// piece p-q. The step that takes in r decides, on each record, whether r's
// move back to q is taken. On the record with p-q, taking it makes q
// TWO_MOVES and gives r q's label: p and r are now the piece's ends. A second
// move at p would be refused, since the course begins there. A field whose
// moves are all decided leaves the frontier: with one move, its partner's
// slot becomes END_GONE (that piece's other end is gone); a leaving end whose
// own slot is END_GONE closes a path from the knight, which is counted.
// Records that have become equal are merged, their counts added.
//
// The files: the plan and field order (frontier_plan), the records and their
// slots (frontier_record.h), one step (frontier_step), tables, layers and
// shards (frontier_layers), budget and splitting (frontier_split).
//
// A layer (the records after one step) is split into shards by a hash of the
// record. Threads expand the records of the layer before, shard by shard,
// into boxes of their own, one per shard of the next layer, and empty a box
// into its shard's table under that shard's lock: few enough boxes to stay
// in the thread's cache, enough shards for the threads to rarely meet.

// The memory the counter may take by default: a share of what the process
// may use.
static std::size_t default_budget()
{
    return static_cast<std::size_t>(std::min(usable_memory() / 8 * FRONTIER_BUDGET_EIGHTHS, FRONTIER_MOST_BUDGET));
}

int frontier_count_threads = usable_cores();
std::size_t frontier_count_budget = default_budget();
int frontier_count_progress_fields = FRONTIER_PROGRESS_FIELDS;
int frontier_count_thread_fields = FRONTIER_THREAD_FIELDS;
std::atomic<int> frontier_count_parts_made{0};
std::atomic<std::size_t> frontier_count_peak_memory{0};

// A shown count tells the share estimate its plan: the width of the records
// each step takes in (the slots in use after the step before) and the moves
// back it decides.
static void plan_shares(const count_run& run)
{
    int widths[PLAN_FIELDS], back_moves[PLAN_FIELDS];
    std::uint32_t live_before = 0;
    for (int s = 0; s < run.plan.steps; ++s) {
        const plan_step& step = run.plan.step[s];
        widths[s] = std::popcount(live_before);
        back_moves[s] = step.back_count;
        live_before = step.live;
        for (int k = 0; k < step.leave_count; ++k) live_before &= ~(1u << step.leave_slot[k]);
    }
    count_share_begin(run.plan.steps, widths, back_moves);
}

// Runs the plan; the completed paths with the knight's field at one end.
static std::uint64_t run_plan(count_run& run, bool tours, count_manner manner)
{
    const int size = run.plan.steps;
    run.tours_only = tours;
    run.publish_progress = size >= frontier_count_progress_fields && manner == count_manner::shown;
    run.thread_count = size >= frontier_count_thread_fields && manner != count_manner::caller_alone
                           ? std::max(1, frontier_count_threads)
                           : 1;
    run.finished = 0;
    frontier_count_parts_made = 0;
    try {
        if (run.publish_progress) plan_shares(run);
        // The first layer: the one record with nothing chosen.
        layer first;
        first.owned = true;
        take_memory(run, sizeof(entry));
        auto* item = static_cast<entry*>(std::malloc(sizeof(entry)));
        if (!item) {
            no_room_left(run, sizeof(entry));
            return 0;
        }
        *item = {0, 1};
        first.shards.push_back({item, 1});
        first.total = 1;
        run_steps(run, 0, std::move(first), run.plan.steps, nullptr);
    } catch (const std::bad_alloc&) {
        // Refused even the small bookkeeping the budget does not cover: the
        // count cannot go on, and at least one more page was wanted.
        no_room_left(run, PAGE_BYTES);
        return 0;
    }
    frontier_count_peak_memory = static_cast<std::size_t>(run.memory_peak.load());
    if (run.publish_progress) count_share_end();
    return run.finished;
}

// The effort spent on choosing the order of the fields: a count of many
// fields is worth a long look for a narrower frontier.
static int order_effort(int size, count_manner manner)
{
    if (size >= FRONTIER_LONG_ORDER_FIELDS && manner != count_manner::caller_alone) return FRONTIER_LONG_ORDER_TRIALS;
    if (size >= FRONTIER_ORDER_FIELDS) return FRONTIER_ORDER_TRIALS;
    return FRONTIER_SHORT_ORDER_TRIALS;
}

// The completed paths from `start` through `fields` (which hold it) with the
// knight's field at one end.
static std::uint64_t count_paths(int start, std::uint64_t fields, bool tours, count_manner manner)
{
    const int size = std::popcount(fields);
    std::unique_ptr<count_run> run(new (std::nothrow) count_run());
    if (!run) {
        frontier_count_not_started(sizeof(count_run));
        return 0;
    }
    try {
        make_plan(run->plan, start, fields, order_effort(size, manner));
    } catch (const std::bad_alloc&) {
        frontier_count_not_started(sizeof(count_run) + PAGE_BYTES);
        return 0;
    }
    assert(run->plan.width <= MAX_WIDTH);  // a wider frontier would not fit a record
    return run_plan(*run, tours, manner);
}

std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours)
{
    auto run = std::make_unique<count_run>();
    make_plan_in_order(run->plan, start, order, count);
    if (run->plan.width > MAX_WIDTH) return PATH_COUNT_TOO_WIDE;
    return run_plan(*run, tours, count_manner::shown);
}

// The fields of `region` connected to `field` by knight's moves inside it,
// the field included.
static std::uint64_t connected_part(int field, std::uint64_t region)
{
    return connected_fields(bit_of(field), region, region);
}

static std::uint64_t courses_exact(int field, std::uint64_t free, count_manner manner)
{
    const std::uint64_t part = connected_part(field, free);
    if (part == (std::uint64_t{1} << field)) return 1;
    return 1 + count_paths(field, part, false, manner);
}

std::uint64_t frontier_count_courses(int field, std::uint64_t free, count_manner manner)
{
    return courses_exact(field, free, manner);
}

static std::uint64_t tours_exact(int field, std::uint64_t free, count_manner manner)
{
    if (!free) return 1;
    const std::uint64_t all = free | std::uint64_t{1} << field;
    if (connected_part(field, free) != all) return 0;
    return count_paths(field, all, true, manner);
}

std::uint64_t frontier_count_tours(int field, std::uint64_t free, count_manner manner)
{
    return tours_exact(field, free, manner);
}
