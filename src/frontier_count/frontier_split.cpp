// How a count is cut into tasks that fit the budget.
//
// Records of a layer that differ in the number of moves of a slot that no
// step of an interval touches (an inert slot) have apart descendants through
// that interval: they never become equal, so groups of records split on
// inert slots go through the interval as tasks of their own, in tables of
// their own, and nothing is counted twice or merged afterwards. A task that
// does not fit its share of the budget is cut again: into its groups; or,
// where it is one group, at a narrow layer before the step that overflowed,
// the layer there kept as chunks and taken on from there (with new inert
// slots, since the interval is shorter); or, at its first step, into halves
// of its records, each through the whole interval, whose outputs may then
// hold a record twice, which costs
// time but no exactness: every record's courses are counted apart from all
// others'. Only when a single record does not go through a single step in
// the whole budget is the count short of memory.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cassert>
#include <new>
#include <utility>

#include "frontier_count/frontier_run.h"
#include "frontier_count/frontier_count.h"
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

// The inert slots over [s, e) that split on, up to MOST_GROUP_SLOTS.
static group_split split_for(const count_plan& plan, int s, int e)
{
    group_split g;
    for (std::uint32_t inert = inert_slots(plan, s, e); inert && g.slot_count < MOST_GROUP_SLOTS; inert &= inert - 1) {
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
// adds the groups' sizes to `sizes`; `ends` gets where each group ends.
template <class E>
static void sort_by_group(E* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& ends)
{
    counted_vector<std::size_t> next(g.groups, 0);
    for (std::size_t i = 0; i < n; ++i) ++ends[group_of(a[i], g)];
    std::size_t at = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        next[k] = at;
        at += ends[k];
        ends[k] = at;
    }
    for (unsigned k = 0; k < g.groups; ++k)
        while (next[k] < ends[k]) {
            const unsigned h = group_of(a[next[k]], g);
            if (h == k) ++next[k];
            else std::swap(a[next[k]], a[next[h]++]);
        }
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

static void take_outputs(count_run& run, task_batch& batch, chunk_list& out)
{
    for (count_task* t : batch.tasks) {
        if (t->outcome != task_outcome::done || !t->out.block) continue;
        chunk* c = chunk_add(run, out);
        if (!c) throw std::bad_alloc();
        *c = t->out;
        t->out = chunk{};
    }
}

static void handle_failures(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out);

// Runs the batch and whatever its failed tasks are cut into.
static void run_batch(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out)
{
    pool_run(pool, batch.tasks.data(), batch.tasks.size());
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
}

// Where a group whose step k overflowed is cut: at the narrowest layer a
// few steps before k, the later one of equals.
static int cut_layer(const count_plan& plan, int s, int k)
{
    int best = k;
    for (int m = k; m >= std::max(s + 1, k - CUT_BACK_STEPS); --m)
        if (layer_width(plan, m) < layer_width(plan, best)) best = m;
    return best;
}

static void retry_failed(count_run& run, worker_pool* pool, count_task& t, task_batch& retries, chunk_list& out)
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
    // Too big for its share of the memory.
    ++frontier_count_parts_made;
    if (t.failed_step > t.s) {
        const int m = cut_layer(plan, t.s, t.failed_step);
        const double whole = interval_cost(plan, t.s, t.e);
        const double fraction = whole > 0 ? t.share / whole : 0;
        chunk_list middle{&run, {}};
        solve(run, pool, t.s, m, t.input, middle, fraction);
        counted_vector<chunk_range> from_middle;
        for (chunk* c : middle.chunks) from_middle.push_back({c, 0, c->size});
        if (!run.short_of_memory) solve(run, pool, m, t.e, from_middle, out, fraction);
        chunk_list_free(run, middle);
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

static void handle_failures(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out)
{
    bool failed = false;
    for (count_task* t : batch.tasks) failed = failed || t->outcome != task_outcome::done;
    if (!failed) return;
    pool_release_tables(run, pool);
    task_batch retries{&run, {}};
    for (count_task* t : batch.tasks) {
        if (t->outcome == task_outcome::done) continue;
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

// Where an interval from s is cut when too few inert slots split it: at the
// farthest layer up to which some slot stays inert and whose records, as the
// cost model has them grow from the `records` of layer s, fit a share of the
// budget; e when there is none.
static int phase_end(const count_run& run, int s, int e, std::size_t records)
{
    const count_plan& plan = run.plan;
    int wanted = 1;
    for (unsigned groups = 3; groups < static_cast<unsigned>(run.threads) * GROUPS_PER_THREAD; groups *= 3) ++wanted;
    wanted = std::min(wanted, MOST_GROUP_SLOTS);
    if (std::popcount(inert_slots(plan, s, e)) >= wanted) return e;
    const double room = static_cast<double>(run.memory.budget) / PHASE_LAYER_SHARE / sizeof(narrow_entry);
    int best = e;
    for (int m = s + 1; m < e; ++m) {
        if (inert_slots(plan, s, m) == 0) break;
        if (static_cast<double>(records) * plan.estimate[m] / std::max(plan.estimate[s], 1.0) <= room) best = m;
    }
    return best;
}

void solve(count_run& run, worker_pool* pool, int s, int e, counted_vector<chunk_range>& input, chunk_list& out,
           double fraction)
{
    if (count_stopped() || run.short_of_memory) return;
    const count_plan& plan = run.plan;
    const std::size_t records = range_records(input);
    if (records == 0) return;
    const double cost = interval_cost(plan, s, e) * fraction;
    const bool wide = input_is_wide(input);
    if (e - s > 1 && records >= MIN_SPLIT_RECORDS) {
        const int to = phase_end(run, s, e, records);
        if (to < e) {
            chunk_list middle{&run, {}};
            solve(run, pool, s, to, input, middle, fraction);
            counted_vector<chunk_range> from_middle;
            for (chunk* c : middle.chunks) from_middle.push_back({c, 0, c->size});
            if (!run.short_of_memory) solve(run, pool, to, e, from_middle, out, fraction);
            return;
        }
    }
    const group_split g = split_for(plan, s, e);
#ifdef FRONTIER_TRACE
    if (s == 0) for (int k = 0; k <= plan.steps; ++k) std::fprintf(stderr, "layer %d est %.3g width %d\n", k, plan.estimate[k], k < plan.steps ? layer_width(plan, k) : 0);
    std::fprintf(stderr, "solve %d..%d records %zu groups %u width %d\n", s, e, records, g.groups, layer_width(plan, s));
#endif
    // Tasks of about this many records in: enough for every thread to have
    // several, so that the last ones end together.
    const std::size_t target =
        std::max<std::size_t>(1, records / (static_cast<std::size_t>(run.threads) * TASKS_PER_THREAD));
    task_batch batch{&run, {}};
    if (g.groups == 1 || records < MIN_SPLIT_RECORDS) {
        count_task* t = task_add(run, batch, s, e);
        t->input = input;
        t->records = records;
        t->share = cost;
        t->wide = wide;
    } else {
        // Each range sorted by group; a task takes whole groups, in order.
        counted_vector<counted_vector<std::size_t>> ends;
        for (const chunk_range& r : input) {
            ends.emplace_back(g.groups, 0);
            if (r.of->wide)
                sort_by_group(static_cast<wide_entry*>(r.of->block) + r.begin, r.end - r.begin, g, ends.back());
            else
                sort_by_group(static_cast<narrow_entry*>(r.of->block) + r.begin, r.end - r.begin, g, ends.back());
        }
        count_task* t = nullptr;
        for (unsigned k = 0; k < g.groups; ++k) {
            std::size_t size = 0;
            for (std::size_t i = 0; i < input.size(); ++i) size += ends[i][k] - (k ? ends[i][k - 1] : 0);
            if (size == 0) continue;
            if (!t || t->records >= target) {
                t = task_add(run, batch, s, e);
                t->wide = wide;
            }
            for (std::size_t i = 0; i < input.size(); ++i) {
                const std::size_t begin = input[i].begin + (k ? ends[i][k - 1] : 0), end = input[i].begin + ends[i][k];
                if (end > begin) t->input.push_back({input[i].of, begin, end});
            }
            t->records += size;
        }
        for (count_task* task : batch.tasks) task->share = task_share(task->records, records, cost);
    }
    run_batch(run, pool, batch, out);
    batch_free(run, batch);
}
