// How a count is cut into tasks that fit the budget.
//
// Records of a layer that differ in the number of moves of a slot that no
// step of an interval touches (an inert slot) have apart descendants through
// that interval: they never become equal, so groups of records split on
// inert slots go through the interval as tasks of their own, in tables of
// their own, and nothing is counted twice or merged afterwards. A task that
// does not fit its share of the budget is cut again: at a narrow layer
// before the step that overflowed, the layer there kept as chunks and taken
// on from there (with new inert slots, since the interval is shorter); or,
// at its first step, into halves of its records, each through the whole
// interval, whose outputs may then hold a record twice, which costs time but
// no exactness: every record's courses are counted apart from all others'.
// A layer that outgrows its share of the budget before it is complete is
// taken on in parts the same way. Only when a single record does not go
// through a single step in the whole budget is the count short of memory.
#include <algorithm>
#include <bit>
#include <cassert>
#include <new>
#include <utility>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_run.h"
#include "tuning/tuning.h"

// The cost model's records made by steps s .. e - 1.
static double interval_cost(const count_plan& plan, int s, int e)
{
    double cost = 0;
    for (int k = s; k < e; ++k) cost += plan.estimate[k + 1];
    return cost;
}

static std::size_t range_records(const counted_vector<chunk_range>& input)
{
    std::size_t n = 0;
    for (const chunk_range& r : input) n += r.end - r.begin;
    return n;
}

static bool input_is_wide(const counted_vector<chunk_range>& input)
{
    for (const chunk_range& r : input)
        if (r.of->most_count >= NARROW_INPUT_COUNT) return true;
    return false;
}

// ---- Groups.

struct group_split {
    std::int8_t slots[MOST_GROUP_SLOTS];
    int slot_count = 0;
    unsigned groups = 1;
};

// The inert slots over [s, e) that `records` records are split on: up to
// MOST_GROUP_SLOTS, and few enough for groups of some size.
static group_split split_for(const count_plan& plan, int s, int e, std::size_t records)
{
    group_split g;
    for (std::uint32_t inert = inert_slots(plan, s, e);
         inert && g.slot_count < MOST_GROUP_SLOTS && g.groups * 3 * MIN_GROUP_RECORDS <= records; inert &= inert - 1) {
        g.slots[g.slot_count++] = static_cast<std::int8_t>(std::countr_zero(inert));
        g.groups *= 3;
    }
    return g;
}

template <class E>
static unsigned group_of(const E& e, const group_split& g)
{
    record_key key;
    if constexpr (sizeof(E) == sizeof(wide_entry)) key = e.key;
    else key = static_cast<record_key>(e.key_high) << 32 | e.key_low;
    return record_group(key, g.slots, g.slot_count);
}

// Sorts the range by group in place (one pass to count, one to swap) and
// adds the groups' sizes to `sizes`; `place` is room for as many positions.
template <class E>
static void sort_by_group(E* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                          counted_vector<std::size_t>& place)
{
    std::fill(place.begin(), place.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++place[group_of(a[i], g)];
    std::size_t at = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        sizes[k] += place[k];
        const std::size_t size = place[k];
        place[k] = at;
        at += size;
    }
    // place[k] is where group k's next record goes; it ends where k + 1 begins.
    counted_vector<std::size_t> end(g.groups);
    for (unsigned k = 0; k < g.groups; ++k) end[k] = k + 1 < g.groups ? place[k + 1] : n;
    for (unsigned k = 0; k < g.groups; ++k)
        while (place[k] < end[k]) {
            const unsigned h = group_of(a[place[k]], g);
            if (h == k) ++place[k];
            else std::swap(a[place[k]], a[place[h]++]);
        }
}

// The first record of a range sorted by group whose group is `k` or later.
template <class E>
static std::size_t group_start(const E* a, std::size_t n, const group_split& g, unsigned k)
{
    std::size_t low = 0, high = n;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (group_of(a[middle], g) < k) low = middle + 1;
        else high = middle;
    }
    return low;
}

static std::size_t range_group_start(const chunk_range& r, const group_split& g, unsigned k)
{
    if (r.of->wide)
        return r.begin + group_start(static_cast<const wide_entry*>(r.of->block) + r.begin, r.end - r.begin, g, k);
    return r.begin + group_start(static_cast<const narrow_entry*>(r.of->block) + r.begin, r.end - r.begin, g, k);
}

// ---- Tasks.

static void batch_free(count_run& run, struct task_batch& batch);

// Tasks made together, freed together (also when a refused allocation ends
// the attempt).
struct task_batch {
    count_run* run;
    counted_vector<count_task*> tasks;
    ~task_batch() { batch_free(*run, *this); }
};

static void batch_free(count_run& run, task_batch& batch)
{
    for (count_task* t : batch.tasks) {
        if (!t) continue;
        t->~count_task();
        memory_give(run.memory, t, sizeof(count_task));
    }
    batch.tasks.clear();
}

static count_task* task_add(count_run& run, task_batch& batch, int s, int e)
{
    void* place = memory_take(run.memory, sizeof(count_task), true);
    if (!place) throw std::bad_alloc();
    count_task* t = new (place) count_task{};
    try {
        batch.tasks.push_back(t);
    } catch (const std::bad_alloc&) {
        t->~count_task();
        memory_give(run.memory, place, sizeof(count_task));
        throw;
    }
    t->s = s;
    t->e = e;
    return t;
}

// The cost of a task's share of the input.
static double task_share(std::size_t records, std::size_t of, double share)
{
    return of ? share * static_cast<double>(records) / static_cast<double>(of) : 0;
}

static void short_of_memory(count_run& run, std::uint64_t needed)
{
    run.short_of_memory = true;
    run.needed_bytes = needed;
}

// Where the records of a layer go once made: through the steps up to layer
// `e`, then on as `then` says; with no `then`, back to the caller.
struct layer_sink {
    int e;
    const layer_sink* then;
};

static void solve_to(count_run& run, worker_pool* pool, int s, counted_vector<chunk_range>& input, double fraction,
                     const layer_sink& to, chunk_list& back, chunk_list* owner);

// The records a solve has made of layer e so far: what they come from, and
// where they go.
struct layer_out {
    chunk_list list;
    const layer_sink* to;
    chunk_list* back;
    double fraction;         // of the whole layer, that the solve's input is
    std::size_t of_records;  // in the solve's input
    std::size_t taken = 0;   // of them, whose records are in the list
};

static void pass_on(count_run& run, worker_pool* pool, layer_out& out);

// Room for a refused task: the records made so far taken on (when they may
// be) and given up.
static bool make_room(count_run& run, worker_pool* pool, layer_out& out)
{
    if (!out.to->then || out.list.chunks.empty()) return false;
    pass_on(run, pool, out);
    return true;
}

static std::size_t take_outputs(count_run& run, task_batch& batch, layer_out& out)
{
    std::size_t bytes = 0;
    for (count_task* t : batch.tasks) {
        if (!t || t->outcome != task_outcome::done || t->records == 0) continue;
        out.taken += t->records;
        t->records = 0;
        if (!t->out.block) continue;
        chunk* c = chunk_add(run, out.list);
        if (!c) throw std::bad_alloc();
        *c = t->out;
        bytes += c->bytes;
        t->out = chunk{};
    }
    return bytes;
}

static void handle_failures(count_run& run, worker_pool* pool, task_batch& batch, layer_out& out);

// Runs the batch and whatever its failed tasks are cut into.
static void run_batch(count_run& run, worker_pool* pool, task_batch& batch, layer_out& out)
{
    pool_run(pool, batch.tasks.data(), batch.tasks.size());
    // The tables go back between batches: the next layer needs the room.
    pool_release_tables(run, pool);
    take_outputs(run, batch, out);
    handle_failures(run, pool, batch, out);
}

// A task's records in two tasks of half as many each.
static void halve(count_run& run, const count_task& t, task_batch& into, int e)
{
    const std::size_t half = t.records / 2;
    count_task* low = task_add(run, into, t.s, e);
    count_task* high = task_add(run, into, t.s, e);
    std::size_t seen = 0;
    for (const chunk_range& r : t.input) {
        const std::size_t n = r.end - r.begin;
        if (seen + n <= half) low->input.push_back(r);
        else if (seen >= half) high->input.push_back(r);
        else {
            const std::size_t cut = r.begin + (half - seen);
            low->input.push_back({r.of, r.begin, cut});
            high->input.push_back({r.of, cut, r.end});
        }
        seen += n;
    }
    low->records = half;
    high->records = t.records - half;
    low->share = t.share * 0.5;
    high->share = t.share - low->share;
    low->wide = high->wide = t.wide;
    low->alone = high->alone = t.alone;
}

// Where a group whose step k overflowed is cut: at the narrowest of the
// layers a few steps before k, the later one of equals.
static int cut_layer(const count_plan& plan, int s, int k)
{
    int best = k;
    for (int m = k; m >= std::max(s + 1, k - CUT_BACK_STEPS); --m)
        if (layer_width(plan, m) < layer_width(plan, best)) best = m;
    return best;
}

static counted_vector<chunk_range> ranges_of(const chunk_list& list)
{
    counted_vector<chunk_range> ranges;
    for (chunk* c : list.chunks) ranges.push_back({c, 0, c->size});
    return ranges;
}

static void retry_failed(count_run& run, worker_pool* pool, count_task& t, task_batch& retries, layer_out& out)
{
    const count_plan& plan = run.plan;
    if (t.outcome == task_outcome::overflow) {
        count_task* again = task_add(run, retries, t.s, t.e);
        again->input = t.input;
        again->records = t.records;
        again->share = t.share;
        again->wide = true;
        again->alone = t.alone;
        return;
    }
    if (t.outcome == task_outcome::refused && !t.alone) {
        // No room in the budget for what it needs: alone, when the other
        // tasks of its batch are done and the threads' tables given back;
        // refused alone, the count is short of memory.
        if (make_room(run, pool, out)) {
            count_task* again = task_add(run, retries, t.s, t.e);
            again->input = t.input;
            again->records = t.records;
            again->share = t.share;
            again->wide = t.wide;
            return;
        }
        count_task* again = task_add(run, retries, t.s, t.e);
        again->input = t.input;
        again->records = t.records;
        again->share = t.share;
        again->wide = t.wide;
        again->alone = true;
        return;
    }
    // Too big for its share of the memory, or refused alone: in parts.
    ++frontier_count_parts_made;
    if (t.failed_step > t.s) {
        const int m = cut_layer(plan, t.s, t.failed_step);
        const double whole = interval_cost(plan, t.s, t.e);
        const double fraction = whole > 0 ? t.share / whole : 0;
        // Layer m goes on to e as it is made, so that it may be taken on in
        // parts when it does not fit.
        const layer_sink to_e{t.e, nullptr};
        chunk_list made{&run, {}};
        solve_to(run, pool, t.s, t.input, fraction, layer_sink{m, &to_e}, made, nullptr);
        for (chunk* c : made.chunks) out.list.chunks.push_back(c);
        made.chunks.clear();
        out.taken += t.records;
        return;
    }
    if (t.records > 1) {
        // Its records in halves, each through the whole interval: a record
        // that both halves make is then taken on twice, which costs time
        // but keeps the count exact.
        halve(run, t, retries, t.e);
        return;
    }
    if (!t.alone) {
        // One record through one step: alone, with the whole budget.
        count_task* again = task_add(run, retries, t.s, t.e);
        again->input = t.input;
        again->records = t.records;
        again->share = t.share;
        again->wide = t.wide;
        again->alone = true;
        return;
    }
    short_of_memory(run, static_cast<std::uint64_t>(run.memory.held.load()) + MOST_OUTPUTS * sizeof(wide_entry) * 4);
}

static void handle_failures(count_run& run, worker_pool* pool, task_batch& batch, layer_out& out)
{
    bool failed = false;
    for (count_task* t : batch.tasks) failed = failed || (t && t->outcome != task_outcome::done);
    if (!failed) return;
    pool_release_tables(run, pool);
    task_batch retries{&run, {}};
    // Groups that overflowed after their first step are cut together, one
    // solve for each layer they are cut at, so that their parts share the
    // threads: different groups stay apart in it, being split on more slots.
    count_task* cut_at[PLAN_FIELDS] = {};
    for (count_task* t : batch.tasks) {
        if (!t || t->outcome != task_outcome::too_big || t->failed_step <= t->s) continue;
        const int m = cut_layer(run.plan, t->s, t->failed_step);
        if (!cut_at[m]) {
            cut_at[m] = t;
            continue;
        }
        count_task& joined = *cut_at[m];
        joined.input.insert(joined.input.end(), t->input.begin(), t->input.end());
        joined.records += t->records;
        joined.share += t->share;
        t->outcome = task_outcome::done;  // taken on with the one it joined
        t->records = 0;
    }
    for (count_task* t : batch.tasks) {
        if (!t || t->outcome == task_outcome::done) continue;
        if (t->outcome == task_outcome::stopped || count_stopped() || run.short_of_memory) break;
        retry_failed(run, pool, *t, retries, out);
    }
    // The tasks that go alone run one at a time, the others together.
    task_batch together{&run, {}};
    for (count_task*& t : retries.tasks) {
        if (count_stopped() || run.short_of_memory) break;
        if (!t->alone) {
            together.tasks.push_back(t);
            t = nullptr;
            continue;
        }
        task_batch single{&run, {}};
        single.tasks.push_back(t);
        t = nullptr;
        run_batch(run, pool, single, out);
    }
    if (!together.tasks.empty() && !count_stopped() && !run.short_of_memory) run_batch(run, pool, together, out);
}

// Where an interval from s is cut: at the farthest layer m up to which the
// records of layer s, split into groups on the slots inert over [s, m), fit
// a thread's share of the budget in each group (with room for uneven groups),
// and layer m fits its share of the budget, as the growth measured so far
// (else the cost model) has them; s + 1 when no layer does.
static int phase_end(count_run& run, int s, int e, std::size_t records)
{
    const count_plan& plan = run.plan;
    const double task_records = static_cast<double>(run.task_bytes) / TABLE_BYTES_PER_RECORD;
    const double layer_records = static_cast<double>(run.memory.budget) / PHASE_LAYER_SHARE / sizeof(narrow_entry);
    int best = s + 1;
    for (int m = s + 1; m <= e; ++m) {
        const int slots = std::min(std::popcount(inert_slots(plan, s, m)), MOST_GROUP_SLOTS);
        double groups = 1;
        for (int i = 0; i < slots && groups * 3 * MIN_GROUP_RECORDS <= static_cast<double>(records); ++i) groups *= 3;
        const double peak = static_cast<double>(records) * growth_over(run, s, m) / groups * UNEVEN_GROUPS;
        const double at_m = m < plan.steps ? static_cast<double>(records) * growth_to(run, s, m) : 0;
        if (peak > task_records && m > s + 1) break;
        if (at_m <= layer_records || m == e) best = m;
    }
    return best;
}

// A task that sorts its one range by group and counts the groups.
static void sort_job(count_run& run, count_task& task)
{
    container_memory = &run.memory;
    const group_split& g = *static_cast<const group_split*>(task.job_data);
    const chunk_range& r = task.input[0];
    try {
        counted_vector<std::size_t> place(g.groups, 0);
        if (r.of->wide)
            sort_by_group(static_cast<wide_entry*>(r.of->block) + r.begin, r.end - r.begin, g, task.sizes, place);
        else sort_by_group(static_cast<narrow_entry*>(r.of->block) + r.begin, r.end - r.begin, g, task.sizes, place);
    } catch (const std::bad_alloc&) {
        task.sizes.clear();
    }
}

// The tasks of an input: the ranges sorted by group in place, each task
// whole groups, in order, of about `target` records.
static void make_tasks(count_run& run, worker_pool* pool, task_batch& batch, int s, int e,
                       counted_vector<chunk_range>& input, std::size_t records, std::size_t target, bool wide)
{
    const group_split g = split_for(run.plan, s, e, records);
    if (g.groups == 1 || records < MIN_SPLIT_RECORDS) {
        count_task* t = task_add(run, batch, s, e);
        t->input = input;
        t->records = records;
        t->wide = wide;
        return;
    }
    // The ranges sorted on all threads, one task each.
    task_batch sorts{&run, {}};
    for (const chunk_range& r : input) {
        count_task* t = task_add(run, sorts, s, e);
        t->job = sort_job;
        t->job_data = &g;
        t->input.push_back(r);
        t->sizes.assign(g.groups, 0);
    }
    pool_run(pool, sorts.tasks.data(), sorts.tasks.size());
    counted_vector<std::size_t> sizes(g.groups, 0);
    for (const count_task* t : sorts.tasks) {
        if (t->sizes.size() != g.groups) throw std::bad_alloc();  // its sort found no room
        for (unsigned k = 0; k < g.groups; ++k) sizes[k] += t->sizes[k];
    }
    // Consecutive groups of a range lie side by side: a task takes one
    // piece of each range, found by its groups.
    unsigned first = 0;
    std::size_t size = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        size += sizes[k];
        if (size == 0 || (size < target && k + 1 < g.groups)) continue;
        count_task* t = task_add(run, batch, s, e);
        t->wide = wide;
        t->records = size;
        for (const chunk_range& r : input) {
            const std::size_t begin = range_group_start(r, g, first);
            const std::size_t end = k + 1 < g.groups ? range_group_start(r, g, k + 1) : r.end;
            if (end > begin) t->input.push_back({r.of, begin, end});
        }
        first = k + 1;
        size = 0;
    }
}

// The records made so far taken on as the sink says, and given up: when
// they pass their share of the memory before the layer is complete, the rest
// of the layer follows apart, and a record made on both sides is taken on
// twice, which costs time but keeps the count exact.
static void pass_on(count_run& run, worker_pool* pool, layer_out& out)
{
    if (!out.to->then) {
        for (chunk* c : out.list.chunks) out.back->chunks.push_back(c);
        out.list.chunks.clear();
        return;
    }
    const double fraction =
        out.of_records ? out.fraction * static_cast<double>(out.taken) / static_cast<double>(out.of_records) : 0;
    counted_vector<chunk_range> next = ranges_of(out.list);
    solve_to(run, pool, out.to->e, next, fraction, *out.to->then, *out.back, &out.list);
    chunk_list_free(run, out.list);
    out.taken = 0;
}

// `owner`, when given, holds the chunks of the input, given up as soon as
// the tasks are done with them.
static void solve_to(count_run& run, worker_pool* pool, int s, counted_vector<chunk_range>& input, double fraction,
                     const layer_sink& to, chunk_list& back, chunk_list* owner)
{
    if (count_stopped() || run.short_of_memory) return;
    const count_plan& plan = run.plan;
    const int e = to.e;
    const std::size_t records = range_records(input);
    if (records == 0) return;
    if (e - s > 1) {
        const int cut = phase_end(run, s, e, records);
        if (cut < e) {
            solve_to(run, pool, s, input, fraction, layer_sink{cut, &to}, back, owner);
            return;
        }
    }
    const double cost = interval_cost(plan, s, e) * fraction;
    // The outputs may hold this much before they are taken on.
    const std::int64_t room = (run.memory.budget - run.memory.held.load()) / PHASE_LAYER_SHARE;
    const std::size_t per_batch = static_cast<std::size_t>(run.threads) * TASKS_PER_THREAD;
    // Tasks of about this many records in: enough for every thread to have
    // several, so that the last ones end together; few enough for their
    // tables to fit a thread's share of the budget as the records grow, and
    // for the outputs of a batch to fit the room for them.
    const double fit = static_cast<double>(run.task_bytes) / TABLE_BYTES_PER_RECORD / growth_over(run, s, e);
    const double outputs_fit = static_cast<double>(std::max<std::int64_t>(room, 0)) / sizeof(narrow_entry) /
                               static_cast<double>(per_batch) / std::max(growth_to(run, s, e), 1e-9);
    const std::size_t target =
        static_cast<std::size_t>(std::max(1.0, std::min({static_cast<double>(records) / static_cast<double>(per_batch),
                                                         fit, e < plan.steps ? outputs_fit : fit})));
    task_batch batch{&run, {}};
    make_tasks(run, pool, batch, s, e, input, records, target, input_is_wide(input));
    for (count_task* t : batch.tasks) t->share = task_share(t->records, records, cost);
    layer_out out{chunk_list{&run, {}}, &to, &back, fraction, records};
    for (std::size_t first = 0; first < batch.tasks.size(); first += per_batch) {
        task_batch part{&run, {}};
        for (std::size_t i = first; i < std::min(batch.tasks.size(), first + per_batch); ++i) {
            part.tasks.push_back(batch.tasks[i]);
            batch.tasks[i] = nullptr;
        }
        run_batch(run, pool, part, out);
        if (count_stopped() || run.short_of_memory) return;
        std::int64_t held = 0;
        for (const chunk* c : out.list.chunks) held += static_cast<std::int64_t>(c->bytes);
        if (to.then && held > room && first + per_batch < batch.tasks.size()) pass_on(run, pool, out);
    }
    batch_free(run, batch);
    if (owner) chunk_list_free(run, *owner);
    pass_on(run, pool, out);
}

void solve_count(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input)
{
    chunk_list none{&run, {}};
    solve_to(run, pool, 0, input, 1.0, layer_sink{run.plan.steps, nullptr}, none, nullptr);
}
