#include "frontier_count/frontier_count.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "frontier_count/frontier_plan.h"
#include "progress/progress.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

#include "platform/cores.h"
#include "platform/memory.h"
#include "platform/signal_hold.h"

// The counter takes the fields of the state one by one (the plan) and for
// each decides which of its moves back to fields taken in before belong to
// the course. A record holds, for every field on the frontier (with moves
// decided and moves still undecided), how many moves it has and, with one,
// where the other end of its piece is. Records that became equal are merged,
// their counts added; a record that can no longer become one path with the
// knight's field at one end is dropped, and a path that is complete is
// counted. Every course from the knight's field is one such path of moves.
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

static bool count_stopped() { return search_stopped.load(std::memory_order_relaxed); }

// Slot values of a record, 4 bits each: no move yet, two moves, one move with
// the piece's other end gone from the frontier (the knight's field or the
// far end of the course), or one move with the other end in the slot of the
// same label. Labels are renumbered in slot order so that equal records have
// equal keys; FRESH_LABEL is the one new piece a step can make.
static constexpr std::uint8_t NO_MOVE = 0, TWO_MOVES = 1, END_GONE = 2, FIRST_LABEL = 3, FRESH_LABEL = 15;

// A record: slot i in bits 4i to 4i + 3, kept in a register while a step
// works on it.
using record = std::uint64_t;

static constexpr record NIBBLE_ONES = 0x1111111111111111ULL;

static inline unsigned slot_value(record r, int slot)
{
    assert(slot >= 0 && slot < MAX_WIDTH);
    return static_cast<unsigned>(r >> (4 * slot) & 15);
}

static inline record with_slot(record r, int slot, unsigned value)
{
    assert(slot >= 0 && slot < MAX_WIDTH && value <= FRESH_LABEL);  // a slot and a label fit the record's 4 bits
    return (r & ~(record{15} << (4 * slot))) | (record{value} << (4 * slot));
}

// Bit 4i is set where slot i holds `value`.
static inline record slots_holding(record r, unsigned value)
{
    const record x = r ^ (NIBBLE_ONES * value);
    return ~(x | x >> 1 | x >> 2 | x >> 3) & NIBBLE_ONES;
}

// Whether some slot holds an end of a piece (END_GONE or a label).
static inline bool holds_an_end(record r) { return (r & (NIBBLE_ONES * 14)) != 0; }

struct entry {
    std::uint64_t key;
    std::uint64_t count;
};

// A shard of a finished layer, its records packed.
struct shard_list {
    entry* items;
    std::size_t size;
};

struct layer {
    std::vector<shard_list> shards;
    std::size_t total = 0;
    bool owned = false;  // the arrays are this layer's to free
};

// A shard of the layer being made: an open-addressing table whose slots hold
// the complement of their key, so that 0 marks an empty slot and zeroed
// memory is an empty table.
struct shard_table {
    entry* slots = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::mutex lock;
};

// One count: what its threads share.
struct count_run {
    count_plan plan;
    bool tours_only = false;
    bool publish_progress = false;
    bool ignore_budget = false;
    int thread_count = 1;
    std::atomic<std::int64_t> memory_held{0};
    std::atomic<std::int64_t> memory_peak{0};
    std::atomic<bool> over_budget{false};
    std::atomic<bool> out_of_memory{false};  // the system refused memory in the step under way
    bool aborted = false;
    std::int64_t step_took = 0;         // bytes the last step took
    std::uint64_t finished = 0;         // completed paths of the steps kept
    std::uint64_t steps_published = 0;  // of them, twice, in progress_count_steps
    // A shown count's share done: the work before each step in the plan's
    // cost model (records grow as 3 to the frontier's width), in units of
    // progress_count_total.
    std::vector<double> work_before;
};

// The share of a shown count published when it is at step s, `part` of the
// way through it; never less than before, since a layer split in halves
// goes through the same steps twice.
static void publish_share(const count_run& run, int s, double part)
{
    if (run.work_before.empty()) return;
    const double work =
        run.work_before[static_cast<std::size_t>(s)] +
        part * (run.work_before[static_cast<std::size_t>(s) + 1] - run.work_before[static_cast<std::size_t>(s)]);
    const auto done = static_cast<std::uint64_t>(work);
    std::uint64_t shown = progress_count_done.load(std::memory_order_relaxed);
    while (done > shown && !progress_count_done.compare_exchange_weak(shown, done, std::memory_order_relaxed)) {}
}

static void plan_shares(count_run& run)
{
    run.work_before.assign(static_cast<std::size_t>(run.plan.steps) + 1, 0);
    double total = 0;
    for (int s = 0; s < run.plan.steps; ++s) {
        run.work_before[static_cast<std::size_t>(s)] = total;
        total += std::pow(3.0, std::popcount(static_cast<unsigned>(run.plan.step[s].live)));
    }
    for (double& work : run.work_before) work = work / total * static_cast<double>(COUNT_SHARE_UNITS);
    run.work_before.back() = static_cast<double>(COUNT_SHARE_UNITS);
}

// Shards: enough for the threads to rarely meet at a lock, few enough for
// each thread's boxes to stay in its cache.
static constexpr std::size_t SHARD_RECORDS = FRONTIER_SHARD_RECORDS;
static constexpr std::size_t MOST_SHARDS = FRONTIER_MOST_SHARDS;
static constexpr std::size_t BOX_RECORDS = FRONTIER_BOX_RECORDS;

static inline std::uint64_t mix(std::uint64_t key)
{
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ULL;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ULL;
    return key ^ (key >> 32);
}

std::atomic<bool> frontier_count_short_of_memory{false};
std::atomic<std::uint64_t> frontier_count_needed_bytes{0};
std::atomic<std::uint64_t> frontier_count_available_bytes{0};

// When even the smallest part of a count finds no memory, the count cannot
// go on, and a wrong count would be worse than none: the count and the
// search stop, and the run says why.
static void no_room_left(count_run& run, std::size_t needed)
{
    frontier_count_needed_bytes = needed;
    const std::int64_t held = run.memory_held.load();
    frontier_count_available_bytes = held > 0 ? static_cast<std::uint64_t>(held) : 0;  // what it could hold
    frontier_count_short_of_memory = true;
    search_stopped = true;
    run.aborted = true;
}

// Memory is always taken; past the budget the step under way is marked.
static void take_memory(count_run& run, std::size_t bytes)
{
    const auto add = static_cast<std::int64_t>(bytes);
    const std::int64_t held = run.memory_held.fetch_add(add) + add;
    std::int64_t peak = run.memory_peak.load(std::memory_order_relaxed);
    while (held > peak && !run.memory_peak.compare_exchange_weak(peak, held)) {}
    if (!run.ignore_budget && held > static_cast<std::int64_t>(frontier_count_budget))
        run.over_budget.store(true, std::memory_order_relaxed);
}

static void give_memory(count_run& run, std::size_t bytes)
{
    run.memory_held.fetch_sub(static_cast<std::int64_t>(bytes));
}

// Zeroed by writing rather than by calloc: a first read of a fresh page
// maps the shared zero page, and the write after it costs a copy and a
// flush of every core's address cache.
static entry* zeroed_entries(std::size_t n)
{
    auto* block = static_cast<entry*>(std::malloc(n * sizeof(entry)));
    if (!block) return nullptr;
    ask_for_huge_pages(block, n * sizeof(entry));
    std::memset(static_cast<void*>(block), 0, n * sizeof(entry));
    return block;
}

// False when the system has no room left: the step under way is then
// marked, and the table stays as it was.
static bool table_open(count_run& run, shard_table& table, std::size_t capacity)
{
    entry* slots = zeroed_entries(capacity);
    if (!slots) {
        run.out_of_memory.store(true, std::memory_order_relaxed);
        run.over_budget.store(true, std::memory_order_relaxed);
        return false;
    }
    take_memory(run, capacity * sizeof(entry));
    table.slots = slots;
    table.capacity = capacity;
    table.used = 0;
    return true;
}

static inline void table_put(shard_table& table, std::uint64_t key, std::uint64_t hash, std::uint64_t count)
{
    const std::uint64_t stored = ~key;
    std::size_t i = hash & (table.capacity - 1);
    for (;;) {
        entry& e = table.slots[i];
        if (e.key == stored) {
            e.count += count;
            return;
        }
        if (e.key == 0) {
            e = {stored, count};
            ++table.used;
            return;
        }
        i = (i + 1) & (table.capacity - 1);
    }
}

// Doubles the table once it is three quarters full; false when there was
// no room for that.
static bool table_make_room(count_run& run, shard_table& table)
{
    if ((table.used + 1) * 4 <= table.capacity * 3) return true;
    entry* old = table.slots;
    const std::size_t old_capacity = table.capacity;
    if (!table_open(run, table, old_capacity * 2)) return false;
    for (std::size_t i = 0; i < old_capacity; ++i)
        if (old[i].key) table_put(table, ~old[i].key, mix(~old[i].key), old[i].count);
    std::free(old);
    give_memory(run, old_capacity * sizeof(entry));
    return true;
}

// The table's records moved to its front and the rest given back.
static shard_list table_to_list(count_run& run, shard_table& table)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < table.capacity; ++i)
        if (table.slots[i].key) table.slots[n++] = {~table.slots[i].key, table.slots[i].count};
    const std::size_t kept = std::max<std::size_t>(n, 1);
    auto* items = static_cast<entry*>(std::realloc(table.slots, kept * sizeof(entry)));
    if (!items) {
        items = table.slots;  // shrinking in place failed; keep the larger block
    } else {
        give_memory(run, (table.capacity - kept) * sizeof(entry));
    }
    const shard_list list{items, n};
    table.slots = nullptr;
    table.capacity = 0;
    return list;
}

static void layer_free(count_run& run, layer& l)
{
    if (l.owned)
        for (shard_list& s : l.shards) {
            if (!s.items) continue;
            std::free(s.items);
            give_memory(run, std::max<std::size_t>(s.size, 1) * sizeof(entry));
        }
    l.shards.clear();
    l.total = 0;
}

// Runs work(t) for t = 0 .. threads - 1, thread 0 being the caller, which
// alone takes the signals that end the program. Where the system refuses a
// thread, the caller runs the shares of those missing after the others.
template <class work_fn>
static void on_threads(int threads, const work_fn& work)
{
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back([&work, t] {
                keep_ending_signals_away();
                work(t);
            });
    } catch (const std::exception&) {}
    work(0);
    for (std::thread& h : helpers) h.join();
    for (int t = static_cast<int>(helpers.size()) + 1; t < threads; ++t) work(t);
}

// ---- One record through one step.

struct step_work {
    count_run* run;
    const plan_step* step;
    shard_table* tables;
    int shard_shift;  // a hash shifted right by this is the record's shard
    std::size_t first_capacity;
    std::vector<std::vector<entry>> boxes;
    std::size_t boxed;
    std::uint64_t finished;
    std::uint64_t count;  // of the record being expanded
};

// The other slot with the same label.
static inline int partner(record r, int slot, unsigned label)
{
    return std::countr_zero(slots_holding(r, label) & ~(record{1} << (4 * slot))) / 4;
}

// A complete path: counted if nothing else has been chosen and, for a tour,
// every field is on it.
static void path_closed(step_work& w, record r, std::uint32_t live)
{
    if (holds_an_end(r)) return;  // another piece
    if (w.run->tours_only) {
        if (w.step->fields_after) return;
        const record empty = slots_holding(r, NO_MOVE);
        for (int i = 0; i < MAX_WIDTH; ++i)
            if ((live >> i & 1) && (empty >> (4 * i) & 1)) return;
    }
    w.finished += w.count;
}

// Empties this thread's boxes into the tables of their shards, fetching the
// table slots a few records ahead.
static void empty_boxes(step_work& w, std::size_t first)
{
    constexpr std::size_t AHEAD = FRONTIER_FETCH_AHEAD;
    const std::size_t shards = w.boxes.size();
    for (std::size_t k = 0; k < shards; ++k) {
        const std::size_t d = (first + k) % shards;
        std::vector<entry>& box = w.boxes[d];
        if (box.empty()) continue;
        shard_table& table = w.tables[d];
        const std::lock_guard<std::mutex> hold(table.lock);
        // Without room the step is done over in parts; its records go.
        const bool room = table.slots || table_open(*w.run, table, w.first_capacity);
        const std::size_t n = room ? box.size() : 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!table_make_room(*w.run, table)) break;
            if (i + AHEAD < n) __builtin_prefetch(&table.slots[mix(box[i + AHEAD].key) & (table.capacity - 1)], 1);
            table_put(table, box[i].key, mix(box[i].key), box[i].count);
        }
        box.clear();
    }
    w.boxed = 0;
}

// Into the box of the record's shard.
static inline void box_entry(step_work& w, const entry& e)
{
    const std::size_t to = w.shard_shift >= 64 ? 0 : static_cast<std::size_t>(mix(e.key) >> w.shard_shift);
    w.boxes[to].push_back(e);
    ++w.boxed;
}

// The record with its labels renumbered in slot order, into its box.
static void emit(step_work& w, record r)
{
    std::uint8_t renumbered[16] = {};
    unsigned next = FIRST_LABEL;
    record key = r;
    for (record labels =
             NIBBLE_ONES & ~(slots_holding(r, NO_MOVE) | slots_holding(r, TWO_MOVES) | slots_holding(r, END_GONE));
         labels; labels &= labels - 1) {
        const int i = std::countr_zero(labels) / 4;
        const unsigned v = slot_value(r, i);
        if (!renumbered[v]) renumbered[v] = static_cast<std::uint8_t>(next++);
        key = with_slot(key, i, renumbered[v]);
    }
    box_entry(w, {key, w.count});
}

// The fields whose moves are all decided leave the frontier; one with a
// single move becomes an end of the course.
static void leave_and_emit(step_work& w, record r)
{
    const plan_step& step = *w.step;
    bool start_gone = step.start_gone;
    std::uint32_t live = step.live;
    for (int k = 0; k < step.leave_count; ++k) {
        const int x = step.leave_slot[k];
        const unsigned v = slot_value(r, x);
        const bool is_start = x == step.start_slot;
        live &= ~(1u << x);
        r = with_slot(r, x, NO_MOVE);
        if (v == NO_MOVE) {
            if (w.run->tours_only || is_start) return;
            continue;
        }
        if (v == TWO_MOVES) continue;
        if (!is_start) {
            // The ends gone so far are the knight's field and at most one other.
            const int gone = (v == END_GONE) + field_count(slots_holding(r, END_GONE));
            if (gone - start_gone >= 1) return;
        }
        if (v == END_GONE) {
            path_closed(w, r, live);
            return;
        }
        r = with_slot(r, partner(r, x, v), END_GONE);
        start_gone = start_gone || is_start;
    }
    emit(w, r);
}

// Takes the move between slots a and b into the record; false when it cannot
// be taken or it completed the path.
static bool take_move(step_work& w, record& r, int a, int b)
{
    const unsigned va = slot_value(r, a), vb = slot_value(r, b);
    if (va == TWO_MOVES || vb == TWO_MOVES) return false;
    const int start = w.step->start_slot;
    if ((a == start && va != NO_MOVE) || (b == start && vb != NO_MOVE)) return false;  // the course begins there
    if (va == NO_MOVE && vb == NO_MOVE) {
        r = with_slot(with_slot(r, a, FRESH_LABEL), b, FRESH_LABEL);
        return true;
    }
    if (va == NO_MOVE || vb == NO_MOVE) {
        // The empty one takes over the piece's end.
        r = with_slot(with_slot(r, a, va == NO_MOVE ? vb : TWO_MOVES), b, vb == NO_MOVE ? va : TWO_MOVES);
        return true;
    }
    if (va == vb) {
        if (va != END_GONE) return false;  // a cycle
        r = with_slot(with_slot(r, a, TWO_MOVES), b, TWO_MOVES);
        path_closed(w, r, w.step->live);
        return false;
    }
    if (va == END_GONE) r = with_slot(r, partner(r, b, vb), END_GONE);
    else if (vb == END_GONE) r = with_slot(r, partner(r, a, va), END_GONE);
    else r = with_slot(r, partner(r, b, vb), va);
    r = with_slot(with_slot(r, a, TWO_MOVES), b, TWO_MOVES);
    return true;
}

// Each of the step's moves back is left out or taken, in turn.
static void choose_moves(step_work& w, record r, int j)
{
    if (j == w.step->back_count || j == 8) {  // a field has at most 8 moves
        leave_and_emit(w, r);
        return;
    }
    choose_moves(w, r, j + 1);
    if (take_move(w, r, w.step->back_slot[j], w.step->slot)) choose_moves(w, r, j + 1);
}

static void expand(step_work& w, const entry& e)
{
    w.count = e.count;
    choose_moves(w, e.key, 0);
}

// ---- Steps.

// The tables of a layer being made, one per shard.
struct table_set {
    std::unique_ptr<shard_table[]> tables;
    std::size_t count;
    int shard_shift;
    std::size_t first_capacity;
};

static table_set tables_for(std::size_t expected)
{
    const std::size_t count = std::bit_ceil(std::clamp<std::size_t>(2 * expected / SHARD_RECORDS, 1, MOST_SHARDS));
    const std::size_t first_capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 4 / 3 / count));
    return {std::unique_ptr<shard_table[]>(new shard_table[count]), count, 64 - std::countr_zero(count),
            first_capacity};
}

// Puts every record of `in` through `step` into `out`, or, with no step,
// adds the records themselves. False when the budget ran out or the count
// was aborted; `out` then holds part of the records.
static bool fill_tables(count_run& run, const layer& in, const plan_step* step, table_set& out)
{
    run.over_budget = false;
    run.out_of_memory = false;
    std::atomic<std::size_t> next_shard{0};
    std::vector<std::uint64_t> finished(static_cast<std::size_t>(run.thread_count), 0);
    on_threads(run.thread_count, [&](int t) {
        step_work w{&run, step, out.tables.get(), out.shard_shift, out.first_capacity, {}, 0, 0, 0};
        const std::size_t first_box =
            static_cast<std::size_t>(t) * out.count / static_cast<std::size_t>(run.thread_count);
        try {
            w.boxes.resize(out.count);
            for (;;) {
                if (run.over_budget.load(std::memory_order_relaxed) || count_stopped()) break;
                const std::size_t i = next_shard.fetch_add(1);
                if (i >= in.shards.size()) break;
                if (step && run.publish_progress)
                    publish_share(run, static_cast<int>(step - run.plan.step),
                                  static_cast<double>(i) / static_cast<double>(in.shards.size()));
                const shard_list& list = in.shards[i];
                for (std::size_t k = 0; k < list.size; ++k) {
                    if (step) expand(w, list.items[k]);
                    else box_entry(w, list.items[k]);
                    if (w.boxed >= BOX_RECORDS) empty_boxes(w, first_box);
                }
            }
            empty_boxes(w, first_box);
        } catch (const std::bad_alloc&) {
            // A box the system could not grow: as a table it could not open.
            run.out_of_memory.store(true, std::memory_order_relaxed);
            run.over_budget.store(true, std::memory_order_relaxed);
        }
        finished[static_cast<std::size_t>(t)] = w.finished;
    });
    if (count_stopped()) run.aborted = true;
    if (run.aborted || run.over_budget.load())
        return false;  // its completed paths are completed again when it is done over
    std::uint64_t paths_done = 0;
    for (const std::uint64_t paths : finished) paths_done += paths;
    run.finished += paths_done;
    if (!run.tours_only) {
        progress_count_steps.fetch_add(2 * paths_done, std::memory_order_relaxed);
        run.steps_published += 2 * paths_done;
    }
    return true;
}

// The tables packed into a layer, or given back.
static layer tables_to_layer(count_run& run, table_set& set, bool keep)
{
    layer out;
    out.shards.assign(set.count, shard_list{nullptr, 0});
    out.owned = true;
    std::atomic<std::size_t> next_table{0};
    on_threads(std::min<int>(run.thread_count, static_cast<int>(set.count)), [&](int) {
        for (std::size_t d; (d = next_table.fetch_add(1)) < set.count;) {
            shard_table& table = set.tables[d];
            if (!table.slots) continue;
            if (keep) {
                out.shards[d] = table_to_list(run, table);
                continue;
            }
            std::free(table.slots);
            give_memory(run, table.capacity * sizeof(entry));
            table.slots = nullptr;
        }
    });
    for (const shard_list& list : out.shards) out.total += list.size;
    if (!keep) out.shards.clear();
    return out;
}

// Takes layer `in` through step s into `out`; false when the step went over
// the budget (nothing is kept) or the count was aborted.
static bool run_step(count_run& run, int s, const layer& in, layer& out)
{
    const std::int64_t held_before = run.memory_held.load();
    table_set next = tables_for(in.total);
    const bool done = fill_tables(run, in, &run.plan.step[s], next);
    run.step_took = run.memory_held.load() - held_before;
    out = tables_to_layer(run, next, done);
    if (done && run.publish_progress) publish_share(run, s, 1.0);
    return done;
}

// The slots in use in the records after step s.
static std::uint32_t live_after(const count_run& run, int s)
{
    std::uint32_t live = run.plan.step[s].live;
    for (int k = 0; k < run.plan.step[s].leave_count; ++k) live &= ~(1u << run.plan.step[s].leave_slot[k]);
    return live;
}

// Frontier fields of the records after step s.
static int width_after(const count_run& run, int s) { return std::popcount(live_after(run, s)); }

// Where the halves of a layer split before step s meet again: after the
// frontier has grown and come back to where it was, the records are few
// enough to merge. `stop` when that is not before it.
static int meeting_step(const count_run& run, int s, int stop)
{
    const int before = s > 0 ? width_after(run, s - 1) : 0;
    int widest = before;
    for (int j = s; j < stop; ++j) {
        const int width = width_after(run, j);
        widest = std::max(widest, width);
        if (width <= before && width < widest) return j + 1 > s + 1 ? j + 1 : stop;
    }
    return stop;
}

// The slots of the records before step s, those whose fields stay on the
// frontier longest first.
static std::vector<int> slots_by_stay(const count_run& run, int s)
{
    std::uint32_t live = s > 0 ? live_after(run, s - 1) : 0;
    std::vector<int> order;
    for (int j = s; j < run.plan.steps && live; ++j)
        for (int k = 0; k < run.plan.step[j].leave_count; ++k) {
            const int x = run.plan.step[j].leave_slot[k];
            if (live >> x & 1) {
                order.push_back(x);
                live &= ~(1u << x);
            }
        }
    std::reverse(order.begin(), order.end());
    return order;
}

// Which half a record goes to: a hash of how many moves the given slots
// have. Records that differ there cannot become equal while those fields
// stay, so most merges happen inside a half.
static bool upper_half(std::uint64_t key, const std::vector<int>& slots, std::size_t used)
{
    std::uint64_t kinds = 0;
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint64_t v = key >> (4 * slots[i]) & 15;
        kinds = kinds * 3 + (v >= END_GONE ? 2 : v);
    }
    if (used == slots.size()) kinds ^= key;
    return mix(kinds + 0x51) & 1;
}

// The first n records of a shard to the lower half, the rest to the upper.
static void cut_shard(const shard_list& list, std::size_t n, layer& low, layer& high)
{
    low.shards.push_back({list.items, n});
    high.shards.push_back({list.items + n, list.size - n});
    low.total += n;
    high.total += list.size - n;
}

static void split_by_position(layer& whole, layer& low, layer& high)
{
    low = layer{};
    high = layer{};
    for (shard_list& list : whole.shards)
        cut_shard(list, low.total >= whole.total / 2 ? 0 : std::min(list.size, whole.total / 2 - low.total), low, high);
}

// Splits `whole` in place into two halves of at least an eighth each, by
// the kinds of as few long-staying slots as that takes.
static void split_layer(const count_run& run, int s, layer& whole, layer& low, layer& high)
{
    const std::vector<int> slots = slots_by_stay(run, s);
    std::size_t used = std::min<std::size_t>(2, slots.size());
    for (;; used = std::min(slots.size(), used + 2)) {
        std::size_t upper = 0;
        for (const shard_list& list : whole.shards)
            for (std::size_t k = 0; k < list.size; ++k) upper += upper_half(list.items[k].key, slots, used);
        if (upper >= whole.total / 8 && whole.total - upper >= whole.total / 8 && upper && upper < whole.total) break;
        if (used == slots.size()) {
            // Too few kinds to part them: the first half of the records and the rest.
            split_by_position(whole, low, high);
            return;
        }
    }
    low = layer{};
    high = layer{};
    for (shard_list& list : whole.shards) {
        entry* middle = std::partition(list.items, list.items + list.size,
                                       [&](const entry& e) { return !upper_half(e.key, slots, used); });
        cut_shard(list, static_cast<std::size_t>(middle - list.items), low, high);
    }
}

// Takes layer `in` from step s up to step `stop`, where it is added to
// `meeting`, or to the end when there is none. When a step goes over the
// budget, its layer is split in two and each half is taken on alone as far
// as the point where the layers shrink again, where the halves are merged:
// the counts add up because every record's paths are counted apart from all
// others'.
static void run_steps(count_run& run, int s, layer in, int stop, table_set* meeting)
{
    while (s < stop && !run.aborted) {
        layer out;
        if (run_step(run, s, in, out)) {
            layer_free(run, in);
            in = std::move(out);
            ++s;
            continue;
        }
        if (run.aborted) break;
        const bool forced = in.total <= 1 || (!run.out_of_memory &&
                                              run.step_took < static_cast<std::int64_t>(frontier_count_budget / 16));
        if (forced) {
            // One record cannot be split, and when what is held already
            // fills the budget, splitting further frees nothing: this step
            // takes what it needs.
            run.ignore_budget = true;
            run_step(run, s, in, out);
            run.ignore_budget = false;
            if (run.out_of_memory) {
                no_room_left(run, static_cast<std::size_t>(run.step_took));
                break;
            }
            layer_free(run, in);
            in = std::move(out);
            ++s;
            continue;
        }
        ++frontier_count_parts_made;
        layer low, high;
        split_layer(run, s, in, low, high);
        const int meet = meeting_step(run, s, stop);
        if (meet == stop) {
            run_steps(run, s, std::move(low), stop, meeting);
            run_steps(run, s, std::move(high), stop, meeting);
            layer_free(run, in);
            return;
        }
        table_set halves = tables_for(in.total);
        run_steps(run, s, std::move(low), meet, &halves);
        run_steps(run, s, std::move(high), meet, &halves);
        layer_free(run, in);
        in = tables_to_layer(run, halves, !run.aborted);
        s = meet;
    }
    if (meeting && !run.aborted) {
        // Merging cannot stop halfway, so it takes what it needs.
        run.ignore_budget = true;
        fill_tables(run, in, nullptr, *meeting);
        run.ignore_budget = false;
        if (run.out_of_memory) no_room_left(run, static_cast<std::size_t>(in.total * sizeof(entry)));
    }
    layer_free(run, in);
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
    if (run.publish_progress) {
        plan_shares(run);
        progress_count_done.store(0, std::memory_order_relaxed);
        progress_count_total.store(COUNT_SHARE_UNITS, std::memory_order_relaxed);
    }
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
    frontier_count_peak_memory = static_cast<std::size_t>(run.memory_peak.load());
    if (run.publish_progress) {
        progress_count_done.store(0, std::memory_order_relaxed);
        progress_count_total.store(0, std::memory_order_relaxed);
    }
    progress_count_steps.fetch_sub(run.steps_published, std::memory_order_relaxed);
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
    auto run = std::make_unique<count_run>();
    make_plan(run->plan, start, fields, order_effort(size, manner));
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
