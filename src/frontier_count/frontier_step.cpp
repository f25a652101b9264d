// One step of the frontier counter: every record of a layer through the
// plan's next field, each of the field's moves back left out or taken, the
// records made boxed by shard and emptied into the next layer's tables.
#include <bit>

#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_run.h"
#include "progress/count_share.h"
#include "progress/progress.h"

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

// Puts every record of `in` through `step` into `out`, or, with no step,
// adds the records themselves. False when the budget ran out or the count
// was aborted; `out` then holds part of the records.
bool fill_tables(count_run& run, const layer& in, const plan_step* step, table_set& out)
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
                    count_share_at(static_cast<int>(step - run.plan.step),
                                   static_cast<double>(i) / static_cast<double>(in.shards.size()));
                const shard_list& list = in.shards[i];
                for (std::size_t k = 0; k < list.size; ++k) {
                    if (step) expand(w, list.items[k]);
                    else box_entry(w, list.items[k]);
                    if (w.boxed >= FRONTIER_BOX_RECORDS) empty_boxes(w, first_box);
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
    if (!run.tours_only) count_steps_so_far(2 * run.finished);
    return true;
}

// Takes layer `in` through step s into `out`; false when the step went over
// the budget (nothing is kept) or the count was aborted.
bool run_step(count_run& run, int s, const layer& in, layer& out)
{
    const std::int64_t held_before = run.memory_held.load();
    table_set next = tables_for(in.total);
    const bool done = fill_tables(run, in, &run.plan.step[s], next);
    run.step_took = run.memory_held.load() - held_before;
    out = tables_to_layer(run, next, done);
    if (done && run.publish_progress) count_share_step_done(s, in.total, out.total);
    return done;
}
