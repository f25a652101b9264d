// How a count is cut into tasks that fit the budget.
//
// Records of a layer that differ in the number of moves of a slot that no
// step of an interval touches (an inert slot) have apart descendants through
// that interval: they never become equal, so groups of records split on
// inert slots go through the interval as tasks of their own, in tables of
// their own, and nothing is counted twice or merged afterwards.
//
// A count from layer s to layer e goes one of three ways, whichever fits
// first:
//   - at once: tasks of whole groups of the input (split on the slots inert
//     over [s, e)) take it through every step to e, each in its own tables;
//   - group by group: the input is split on a few slots inert over [s, e)
//     into groups, each counted to e on its own, one after another, so that
//     only one group's layers between s and e are held at a time;
//   - cut at a layer m between: s to m, then m to e, where layer m fits.
// The sizes come from the growth measured so far (else the cost model). A
// task that still does not fit goes again in halves of its records, each
// through the whole interval: a record that both halves make is then taken
// on twice, which costs time but no exactness, since every record's courses
// are counted apart from all others'. Only when a single record does not go
// through a single step in the whole budget is the count short of memory.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>
#include <utility>

#include "frontier_count/frontier_run.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// Whether the thread is counting a group side by side with others, and
// where that group's tasks keep what they find.
static thread_local bool in_group = false;
static thread_local group_tally* current_tally = nullptr;

// Thrown where a group counted side by side with others finds no room:
// the group is dropped and counted again on its own.
struct group_refused {};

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

// Up to `most` of the slots of `inert`, few enough for groups of some size
// among `records` records.
static group_split split_on(std::uint32_t inert, int most, std::size_t records)
{
    group_split g;
    for (; inert && g.slot_count < std::min(most, MOST_GROUP_SLOTS) && g.groups * 3 * MIN_GROUP_RECORDS <= records;
         inert &= inert - 1) {
        g.slots[g.slot_count++] = static_cast<std::int8_t>(std::countr_zero(inert));
        g.groups *= 3;
    }
    return g;
}

static std::uint32_t slots_of(const group_split& g)
{
    std::uint32_t slots = 0;
    for (int i = 0; i < g.slot_count; ++i) slots |= 1u << g.slots[i];
    return slots;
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
        // An output not taken into a layer (the attempt ended on the way).
        chunk_free(run, t->out);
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
    t->tally = current_tally;
    return t;
}

// The records steps s .. e - 1 make from one record of layer s, as the
// growth measured so far has them: how the progress figures share a part's
// share of the count between the two sides of a cut.
static double records_made(count_run& run, int s, int e)
{
    double made = 0;
    for (int k = s; k < e; ++k) made += growth_to(run, current_tally, s, k + 1);
    return made;
}

static void short_of_memory(count_run& run, std::uint64_t needed)
{
    run.available_bytes = memory_room_now(run.memory);
    run.short_of_memory = true;
    run.needed_bytes = needed;
}

static counted_vector<chunk_range> ranges_of(const chunk_list& list)
{
    counted_vector<chunk_range> ranges;
    ranges.reserve(list.chunks.size());
    for (chunk* c : list.chunks) ranges.push_back({c, 0, c->size});
    return ranges;
}

// ---- Sizes.

// Records a task may hold in its tables, and layers between tasks.
static double task_records(const count_run& run, bool alone)
{
    return static_cast<double>(alone ? run.memory.budget : run.task_bytes) / TABLE_BYTES_PER_RECORD;
}

// The room for layers now. Each part of the count is handed its room, and
// takes from it what it holds, so that the plan does not depend on what
// parts beside it hold at the moment; this is the bound for them all.
static double layer_room(const count_run& run)
{
    // The tables the threads keep are part of their share.
    const std::int64_t tables = std::max<std::int64_t>(
        static_cast<std::int64_t>(run.plan_threads) * run.task_bytes - run.table_bytes.load(), 0);
    const std::int64_t room = run.memory.budget - tables - run.memory.held.load();
    return static_cast<double>(std::max<std::int64_t>(room, 0)) / sizeof(narrow_entry);
}

// The room the chunks of `list` from the `from`-th on take, in records.
static double held_from(const chunk_list& list, std::size_t from)
{
    double bytes = 0;
    for (std::size_t i = from; i < list.chunks.size(); ++i) bytes += static_cast<double>(list.chunks[i]->bytes);
    return bytes / sizeof(narrow_entry);
}

// The most records of one group at a layer s + 1 .. e, from `records` of
// layer s split into `groups` groups, with room for uneven groups.
static double group_peak(count_run& run, int s, int e, std::size_t records, unsigned groups)
{
    const double uneven = groups > 1 ? UNEVEN_GROUPS : 1;
    return static_cast<double>(records) * growth_over(run, current_tally, s, e) / groups * uneven;
}

// ---- Running tasks.

// A task's records in two tasks of half as many each.
static void halve(count_run& run, const count_task& t, task_batch& into)
{
    const std::size_t half = t.records / 2;
    count_task* low = task_add(run, into, t.s, t.e);
    count_task* high = task_add(run, into, t.s, t.e);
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

// A failed task again: with 16-byte records after an overflow; in halves of
// its records when its first step did not fit; as one record, alone with
// the whole budget. One whose later step did not fit goes into `recut`: its
// steps are cut where it failed.
static void retry_failed(count_run& run, count_task*& t, task_batch& retries, task_batch& recut)
{
    if (t->outcome == task_outcome::overflow) {
        count_task* again = task_add(run, retries, t->s, t->e);
        again->input = t->input;
        again->records = t->records;
        again->share = t->share;
        again->wide = true;
        again->alone = t->alone;
        ++run.wide_retries;
        return;
    }
    ++run.parts_made;
    if (t->failed_step > t->s) {
        recut.tasks.push_back(t);
        t = nullptr;
    } else if (t->records > 1) {
        halve(run, *t, retries);
    } else if (!t->alone) {
        t->alone = true;
        t->outcome = task_outcome::done;
        retries.tasks.push_back(t);
        t = nullptr;
    } else {
        short_of_memory(run,
                        static_cast<std::uint64_t>(run.memory.held.load()) + MOST_OUTPUTS * sizeof(wide_entry) * 4);
    }
}

// The outputs of the tasks done into `out`, the failed ones into `retries`
// or `recut`; whether some go again for want of memory.
static bool collect(count_run& run, task_batch& batch, chunk_list& out, task_batch& retries, task_batch& recut)
{
    bool short_of_room = false;
    out.chunks.reserve(out.chunks.size() + batch.tasks.size());
    for (count_task*& t : batch.tasks) {
        if (!t) continue;
        if (t->outcome == task_outcome::done) {
            if (t->out.block) {
                chunk* c = chunk_add(run, out);
                if (!c) throw std::bad_alloc();
                *c = t->out;
                t->out = chunk{};
            }
            continue;
        }
        if (t->outcome == task_outcome::stopped || count_stopped() || run.short_of_memory) continue;
        // Overflows go again wider, later steps that failed are cut apart.
        short_of_room = short_of_room || (t->outcome != task_outcome::overflow && t->failed_step <= t->s);
        retry_failed(run, t, retries, recut);
    }
    return short_of_room;
}

// The count's whole memory for the rest of a piece of work (retries and
// tasks that go alone), from its first need on.
struct alone_section {
    worker_pool* pool;
    bool held = false;
    void enter()
    {
        if (held) return;
        pool_alone_begin(pool);
        held = true;
    }
    ~alone_section()
    {
        if (held) pool_alone_end(pool);
    }
};

// Runs the tasks on all threads, again whatever failed at its first step,
// until all are done or cut; tasks that go alone with the whole budget run
// one at a time.
static void run_tasks(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out, task_batch& recut)
{
    task_batch current{&run, {}};
    std::swap(current.tasks, batch.tasks);
    alone_section alone_work{pool};
    while (!current.tasks.empty() && !count_stopped() && !run.short_of_memory) {
        task_batch together{&run, {}}, alone{&run, {}};
        for (count_task*& t : current.tasks) {
            task_batch& into = t->alone ? alone : together;
            into.tasks.push_back(t);
            t = nullptr;
        }
        task_batch retries{&run, {}};
        // The largest first, so that the last ones to end are short.
        std::stable_sort(together.tasks.begin(), together.tasks.end(),
                         [](const count_task* a, const count_task* b) { return a->records > b->records; });
        // The threads keep their tables from run to run, within their share
        // of the budget; a task that goes alone needs them all given back.
        pool_run(pool, together.tasks.data(), together.tasks.size());
        // A retry for want of memory: a group beside others gives way, any
        // other waits until no group is being counted.
        if (collect(run, together, out, retries, recut) || !alone.tasks.empty()) {
            if (in_group) throw group_refused{};
            alone_work.enter();
            pool_release_tables(pool);
        }
        for (count_task*& t : alone.tasks) {
            if (count_stopped() || run.short_of_memory) break;
            pool_run(pool, &t, 1);
            pool_release_tables(pool);
            task_batch single{&run, {}};
            single.tasks.push_back(t);
            t = nullptr;
            collect(run, single, out, retries, recut);
        }
        std::swap(current.tasks, retries.tasks);
    }
}

// A task that sorts its one range by group and counts the groups.
static void sort_job(count_run& run, count_task& task)
{
    container_memory() = &run.memory;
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

// Long ranges of `input` in pieces, so that their sorts share the threads.
static void cut_ranges(const count_run& run, counted_vector<chunk_range>& input)
{
    const std::size_t most =
        std::max<std::size_t>(range_records(input) / (2 * static_cast<std::size_t>(run.plan_threads)), MIN_SORT_RANGE);
    bool long_range = false;
    for (const chunk_range& r : input) long_range = long_range || r.end - r.begin > 2 * most;
    if (!long_range) return;
    counted_vector<chunk_range> pieces;
    for (const chunk_range& r : input)
        for (std::size_t at = r.begin; at < r.end; at += most) pieces.push_back({r.of, at, std::min(r.end, at + most)});
    input.swap(pieces);
}

// Sorts the ranges of `input` by group on all threads (long ones cut in
// pieces first); the groups' sizes.
static counted_vector<std::size_t> sort_input(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input,
                                              const group_split& g)
{
    cut_ranges(run, input);
    task_batch sorts{&run, {}};
    for (const chunk_range& r : input) {
        count_task* t = task_add(run, sorts, 0, 0);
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
    return sizes;
}

// The pieces of the sorted ranges that hold groups first .. last.
static counted_vector<chunk_range> group_ranges(const counted_vector<chunk_range>& input, const group_split& g,
                                                unsigned first, unsigned last)
{
    counted_vector<chunk_range> pieces;
    for (const chunk_range& r : input) {
        const std::size_t begin = range_group_start(r, g, first);
        const std::size_t end = last + 1 < g.groups ? range_group_start(r, g, last + 1) : r.end;
        if (end > begin) pieces.push_back({r.of, begin, end});
    }
    return pieces;
}

// Tasks of about `size` records each from the ranges, in order.
template <class Add>
static void add_pieces(const counted_vector<chunk_range>& input, std::size_t size, const Add& add)
{
    counted_vector<chunk_range> piece;
    std::size_t taken = 0;
    for (const chunk_range& r : input)
        for (std::size_t at = r.begin; at < r.end;) {
            const std::size_t take = std::min(r.end - at, std::max<std::size_t>(size, 1) - taken);
            piece.push_back({r.of, at, at + take});
            taken += take;
            at += take;
            if (taken >= size) {
                add(piece, taken);
                piece.clear();
                taken = 0;
            }
        }
    if (taken) add(piece, taken);
}

// Tasks of about `target` records in, each whole groups on the slots of
// `inert` (sorted by them in place) or, for a group larger than that, a
// piece of its records.
static void make_tasks(count_run& run, worker_pool* pool, task_batch& batch, int s, int e,
                       counted_vector<chunk_range>& input, std::size_t records, std::size_t target, std::size_t fit,
                       std::uint32_t inert, double share)
{
    const bool wide = input_is_wide(input);
    const auto add = [&](const counted_vector<chunk_range>& pieces, std::size_t n) {
        count_task* t = task_add(run, batch, s, e);
        t->wide = wide;
        t->records = n;
        t->input = pieces;
        t->share = share * static_cast<double>(n) / static_cast<double>(records);
    };
    const group_split g = records < MIN_SPLIT_RECORDS ? group_split{} : split_on(inert, MOST_GROUP_SLOTS, records);
    // Without a slot to split on, pieces of the records: for one step, as
    // many as the threads want (a record that two pieces make is then
    // merged only at the next step); for several, only when one task would
    // not fit, since a record made by two pieces is taken on twice.
    const std::size_t piece_size = e > s + 1 ? fit : target;
    if (g.groups == 1) {
        if (records <= piece_size) add(input, records);
        else add_pieces(input, piece_size, add);
        return;
    }
    const counted_vector<std::size_t> sizes = sort_input(run, pool, input, g);
    unsigned first = 0;
    std::size_t size = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        size += sizes[k];
        if (size == 0 || (size < target && k + 1 < g.groups)) continue;
        // A large group stays whole: pieces of it make records twice, which
        // the next layer holds twice (a2 in 381 MiB ran short of memory).
        add(group_ranges(input, g, first, k), size);
        first = k + 1;
        size = 0;
    }
}

// ---- The count.

static void solve(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                  int e, std::uint32_t fixed, chunk_list& out, double share, double room);

static void solve_cut(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                      int m, int e, std::uint32_t fixed, chunk_list& out, double share, double room);

// From s to e at once, in tasks; a task whose step k did not fit goes again
// from s to k, and from there on. False, with nothing done, when the groups
// are too uneven for the threads to share them and s to e should go step by
// step.
static bool solve_at_once(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, int s, int e,
                          std::uint32_t fixed, std::uint32_t free_slots, std::size_t records, bool may_refuse,
                          chunk_list& out, double share, double room)
{
    const std::size_t per_run = static_cast<std::size_t>(run.plan_threads) * TASKS_PER_THREAD;
    const double fit = std::max(1.0, task_records(run, false) / growth_over(run, current_tally, s, e));
    const auto target = static_cast<std::size_t>(std::max(1.0, std::min(static_cast<double>(records) / per_run, fit)));
    task_batch batch{&run, {}};
    make_tasks(run, pool, batch, s, e, input, records, target, static_cast<std::size_t>(fit), free_slots, share);
    if (may_refuse && run.plan_threads > 1) {
        std::size_t largest = 0;
        for (const count_task* t : batch.tasks) largest = std::max(largest, t->records);
        if (largest * static_cast<std::size_t>(run.plan_threads) > 2 * records) return false;
    }
    task_batch recut{&run, {}};
    const std::size_t from = out.chunks.size();
    run_tasks(run, pool, batch, out, recut);
    if (!recut.tasks.empty()) pool_release_tables(pool);
    for (count_task* t : recut.tasks)
        solve_cut(run, pool, t->input, nullptr, s, t->failed_step, e, fixed, out, t->share,
                  room - held_from(out, from));
    return true;
}

// Whether groups on the slots inert over [s, e) should take s to e even
// where the sizes do not say so: e is no wider than s, and enough slots stay
// inert until it.
static bool groups_reach(const count_run& run, int s, int e, std::uint32_t inert)
{
    return e < run.plan.steps && layer_width(run.plan, e) <= layer_width(run.plan, s) &&
           std::popcount(inert) >= PHASE_GROUP_SLOTS;
}

// Groups of one layer, counted side by side by a few runners: each takes
// the next group, largest first, until none is left.
struct group_work {
    count_run* run;
    worker_pool* pool;
    const counted_vector<chunk_range>* input;
    const group_split* g;
    const counted_vector<std::size_t>* sizes;
    counted_vector<unsigned> order;  // the groups, largest first
    // Where each group's records lie, found before any group is counted:
    // a group's count sorts its own records in place.
    counted_vector<chunk_range> pieces;
    counted_vector<std::size_t> piece_start;  // group k's are piece_start[k] .. piece_start[k + 1]
    std::atomic<std::size_t> next{0};
    int s, e;
    std::uint32_t fixed;
    std::size_t records;
    double share;
    std::mutex redo_lock;
    counted_vector<unsigned> redo;  // groups dropped, to count again one by one
    group_tally* outer = nullptr;   // of the group these groups are part of, if any
    double room = 0;                // for the layers of all groups, beyond their input
    // Side by side, each group plans with the room beyond the outputs and
    // its share of the outputs: fixed, so that its plan is the same however
    // the groups interleave. The room is not split between the groups: they
    // seldom peak at once (split evenly, a2 spent a third of its time on
    // one or two cores, cut into small parts), and where they would pass it
    // together, the memory in fact held bounds them (solve).
    double flight_room = 0, output_room = 0;
    unsigned inner_flight = 1;  // groups each group may count side by side in turn
    step_measure known;         // what the plan knew when the layer was split
    step_measure found;         // what the groups kept found since, under run.lock
};

struct group_runner {
    group_work* work;
    chunk_list out;
    counted_vector<unsigned> groups;  // the group of each chunk of `out`
};

static void find_groups(group_work& w)
{
    w.piece_start.push_back(0);
    for (unsigned k = 0; k < w.g->groups; ++k) {
        const counted_vector<chunk_range> of_k = group_ranges(*w.input, *w.g, k, k);
        w.pieces.insert(w.pieces.end(), of_k.begin(), of_k.end());
        w.piece_start.push_back(w.pieces.size());
    }
}

static void solve_group(group_work& w, unsigned k, chunk_list& out, double room)
{
    counted_vector<chunk_range> pieces(w.pieces.begin() + static_cast<std::ptrdiff_t>(w.piece_start[k]),
                                       w.pieces.begin() + static_cast<std::ptrdiff_t>(w.piece_start[k + 1]));
    solve(*w.run, w.pool, pieces, nullptr, w.s, w.e, w.fixed | slots_of(*w.g), out,
          w.share * static_cast<double>((*w.sizes)[k]) / static_cast<double>(w.records), room);
}

// A group beside others; false when it found no room and was dropped,
// with nothing of it kept.
static bool solve_group_beside(group_work& w, unsigned k, group_runner& runner)
{
    count_run& run = *w.run;
    // The runner's thread may be another than the one that split the group.
    group_tally tally{0, 0, w.outer, w.known, w.inner_flight};
    group_tally* const before = current_tally;
    current_tally = &tally;
    bool kept = false;
    try {
        chunk_list mine{&run, {}};
        const double part = static_cast<double>((*w.sizes)[k]) / static_cast<double>(w.records);
        solve_group(w, k, mine, w.flight_room + w.output_room * part);
        runner.out.chunks.reserve(runner.out.chunks.size() + mine.chunks.size());
        runner.groups.insert(runner.groups.end(), mine.chunks.size(), k);
        runner.out.chunks.insert(runner.out.chunks.end(), mine.chunks.begin(), mine.chunks.end());
        mine.chunks.clear();
        kept = true;
    } catch (const std::bad_alloc&) {
    } catch (const group_refused&) {}
    current_tally = before;
    const std::lock_guard<std::mutex> hold(run.lock);
    if (!kept) {
        run.cost_done -= tally.share;
        return false;
    }
    for (int j = 0; j < PLAN_FIELDS; ++j) {
        w.found.in[j] += tally.known.in[j] - w.known.in[j];
        w.found.out[j] += tally.known.out[j] - w.known.out[j];
    }
    if (tally.outer) {
        tally.outer->completed += tally.completed;
        tally.outer->share += tally.share;
    } else {
        run.completed += tally.completed;
    }
    return true;
}

// One runner's groups, the next one each time until none is left.
static void group_job(count_run& run, count_task& task)
{
    container_memory() = &run.memory;
    group_runner& runner = *static_cast<group_runner*>(const_cast<void*>(task.job_data));
    group_work& w = *runner.work;
    const bool outer = in_group;
    in_group = true;
    for (std::size_t i; (i = w.next++) < w.order.size() && !count_stopped() && !run.short_of_memory;) {
        pool_group_begin(w.pool);
        ++run.groups_together;
        const bool kept = solve_group_beside(w, w.order[i], runner);
        pool_group_end(w.pool);
        if (!kept) {
            const std::lock_guard<std::mutex> hold(w.redo_lock);
            w.redo.push_back(w.order[i]);  // within the room reserved
        }
    }
    in_group = outer;
}

// Groups the thread's part of the count may count side by side.
static unsigned flight_allowed() { return current_tally ? current_tally->flight : MOST_GROUPS_IN_FLIGHT; }

// How many groups may be counted side by side: as many as the room holds
// at the largest group's peak, and as the part of the count being counted
// allows (groups inside groups side by side share their allowance).
static unsigned groups_in_flight(const count_run& run, double peak, double room, unsigned groups)
{
    const unsigned most = flight_allowed();
    if (run.plan_threads < 2 || peak <= 0 || most < 2) return 1;
    const double fit = std::min(std::floor(room / peak), static_cast<double>(most));
    return static_cast<unsigned>(std::clamp<double>(fit, 1, groups));
}

// The chunks the runners made into `out`, in the order of their groups,
// as if one runner had counted them all.
static void gather_outputs(counted_vector<group_runner>& each, chunk_list& out)
{
    counted_vector<std::pair<unsigned, chunk*>> made;
    for (group_runner& r : each)
        for (std::size_t i = 0; i < r.out.chunks.size(); ++i) made.emplace_back(r.groups[i], r.out.chunks[i]);
    std::stable_sort(
        made.begin(), made.end(),
        [](const std::pair<unsigned, chunk*>& a, const std::pair<unsigned, chunk*>& b) { return a.first < b.first; });
    out.chunks.reserve(out.chunks.size() + made.size());
    for (const auto& m : made) out.chunks.push_back(m.second);
    for (group_runner& r : each) r.out.chunks.clear();
}

// The groups on runners side by side; their outputs into `out`, whose
// chunks from the `from`-th on are the groups'.
static void solve_groups_together(group_work& w, unsigned runners, chunk_list& out, std::size_t from)
{
    count_run& run = *w.run;
    for (unsigned k = 0; k < w.g->groups; ++k)
        if ((*w.sizes)[k]) w.order.push_back(k);
    std::stable_sort(w.order.begin(), w.order.end(),
                     [&](unsigned a, unsigned b) { return (*w.sizes)[a] > (*w.sizes)[b]; });
    w.redo.reserve(w.order.size());
    counted_vector<group_runner> each;
    each.reserve(runners);
    task_batch jobs{&run, {}};
    for (unsigned r = 0; r < runners; ++r) {
        each.push_back({&w, chunk_list{&run, {}}, {}});
        count_task* t = task_add(run, jobs, 0, 0);
        t->job = group_job;
        t->job_data = &each.back();
    }
    // The caller's own group, if any, is set aside: its runners count as
    // the groups being counted meanwhile.
    if (in_group) pool_group_end(w.pool);
    pool_run(w.pool, jobs.tasks.data(), jobs.tasks.size(), false);
    if (in_group) pool_group_begin(w.pool);
    gather_outputs(each, out);
    {
        const std::lock_guard<std::mutex> hold(run.lock);
        step_measure& known = w.outer ? w.outer->known : run.known;
        for (int j = 0; j < PLAN_FIELDS; ++j) {
            known.in[j] += w.found.in[j];
            known.out[j] += w.found.out[j];
        }
    }
    run.groups_dropped += static_cast<int>(w.redo.size());
    // Dropped groups again, one after another, in the order of the groups.
    std::sort(w.redo.begin(), w.redo.end());
    for (unsigned k : w.redo)
        if (!count_stopped() && !run.short_of_memory) solve_group(w, k, out, w.room - held_from(out, from));
}

// From s to e group by group, on the fewest slots of `inert` whose groups
// fit the room beside the outputs (all of them when `anyway`); false when
// even the most do not. Groups go side by side as far as the room holds
// them.
static bool solve_by_groups(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, int s, int e,
                            std::uint32_t fixed, std::uint32_t inert, std::size_t records, double room, double at_e,
                            bool anyway, chunk_list& out, double share)
{
    const double beside = room - at_e;
    const int most = std::popcount(inert);
    int slots = 1;
    while (slots < most && group_peak(run, s, e, records, static_cast<unsigned>(std::pow(3, slots))) > beside) ++slots;
    const group_split g = split_on(inert, slots, records);
    const double peak = group_peak(run, s, e, records, g.groups);
    if (g.groups == 1 || (!anyway && peak > beside)) return false;
    const counted_vector<std::size_t> sizes = sort_input(run, pool, input, g);
    group_work w{&run,    pool,  &input, &g, &sizes,        {},   {}, {}, {}, s,  e, fixed,
                 records, share, {},     {}, current_tally, room, 0,  0,  1,  {}, {}};
    find_groups(w);
    const std::size_t from = out.chunks.size();
    const unsigned runners = groups_in_flight(run, peak, beside, g.groups);
    if (runners > 1) {
        w.flight_room = beside;
        w.output_room = at_e;
        w.inner_flight = std::max(1u, flight_allowed() / runners);
        {
            const std::lock_guard<std::mutex> hold(run.lock);
            w.known = current_tally ? current_tally->known : run.known;
        }
        solve_groups_together(w, runners, out, from);
        return true;
    }
    for (unsigned k = 0; k < g.groups && !count_stopped() && !run.short_of_memory; ++k)
        if (sizes[k]) solve_group(w, k, out, room - held_from(out, from));
    return true;
}

// Whether s to m may go at once in tasks, or group by group in the room.
static bool may_go(count_run& run, int s, int m, std::size_t records, std::uint32_t fixed, double room)
{
    const std::uint32_t inert = inert_slots(run.plan, s, m) & ~fixed;
    const group_split tasks = split_on(inert, MOST_GROUP_SLOTS, records);
    if (group_peak(run, s, m, records, tasks.groups) <= task_records(run, false)) return true;
    const group_split outer = split_on(inert, std::popcount(inert), records);
    return outer.groups > 1 && group_peak(run, s, m, records, outer.groups) <= room;
}

// Where s to e is cut: the farthest layer whose records fit half the room
// and that may be reached from s. When the sizes allow none: the farthest
// layer no wider than s that enough slots stay inert until, so that groups
// of s on them reach it apart (the widest layers are then never whole);
// else s + 1.
static int cut_layer(count_run& run, int s, int e, std::size_t records, std::uint32_t fixed, double room)
{
    for (int m = e - 1; m > s + 1; --m) {
        const double at_m = static_cast<double>(records) * growth_to(run, current_tally, s, m);
        if (at_m <= room / 2 && may_go(run, s, m, records, fixed, room - at_m)) return m;
    }
    for (int m = e - 1; m > s + 1; --m)
        if (groups_reach(run, s, m, inert_slots(run.plan, s, m) & ~fixed)) return m;
    return s + 1;
}

// Takes `input`, records of layer s that agree in the classes of the slots
// of `fixed`, to layer e: the records of layer e go into `out` (none at the
// last layer), in `room` records beside what is held already. `owner`, when
// given, holds the chunks of the input, given up as soon as they are taken
// on.
static void solve(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                  int e, std::uint32_t fixed, chunk_list& out, double share, double room)
{
    if (count_stopped() || run.short_of_memory) return;
    const std::size_t records = range_records(input);
    if (records == 0) return;
    // Less when the memory in fact held leaves less (the bookkeeping, or
    // parts beside this one past their room).
    room = std::min(room, layer_room(run));
    const std::uint32_t inert = inert_slots(run.plan, s, e) & ~fixed;
    const double at_e = e < run.plan.steps ? static_cast<double>(records) * growth_to(run, current_tally, s, e) : 0;
    const group_split tasks = split_on(inert, MOST_GROUP_SLOTS, records);
    const bool fits = group_peak(run, s, e, records, tasks.groups) <= task_records(run, false) && at_e <= room;
    const bool step_by_step = e > s + 1 && group_peak(run, s, e, records, 1) > SERIAL_RECORDS &&
                              static_cast<double>(records) * growth_to(run, current_tally, s, s + 1) <= room / 2;
    if (fits || e == s + 1) {
        if (!solve_at_once(run, pool, input, s, e, fixed, inert, records, step_by_step, out, share, room)) {
            solve_cut(run, pool, input, owner, s, s + 1, e, fixed, out, share, room);
            return;
        }
    } else if (group_peak(run, s, e, records, 1) * LAYER_MARGIN > room / 2 &&
               (at_e <= room / 2 || groups_reach(run, s, e, inert)) &&
               solve_by_groups(run, pool, input, s, e, fixed, inert, records, room, at_e,
                               groups_reach(run, s, e, inert), out, share)) {
        // Layers between that may be too large to hold whole: group by group.
    } else {
        solve_cut(run, pool, input, owner, s, cut_layer(run, s, e, records, fixed, room), e, fixed, out, share, room);
        return;
    }
    if (owner) chunk_list_free(run, *owner);
}

// From s to m, then from m to e.
// The share goes to the two sides as the records they are to make.
static void solve_cut(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                      int m, int e, std::uint32_t fixed, chunk_list& out, double share, double room)
{
    const double before = records_made(run, s, m);
    const double after = growth_to(run, current_tally, s, m) * records_made(run, m, e);
    const double first = before + after > 0 ? share * before / (before + after) : share;
    const double freed = owner ? held_from(*owner, 0) : 0;
    chunk_list middle{&run, {}};
    solve(run, pool, input, owner, s, m, fixed, middle, first, room);
    if (owner) chunk_list_free(run, *owner);
    counted_vector<chunk_range> next = ranges_of(middle);
    solve(run, pool, next, &middle, m, e, fixed, out, share - first, room - held_from(middle, 0) + freed);
}

void solve_count(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input)
{
    chunk_list none{&run, {}};
    solve(run, pool, input, nullptr, 0, run.plan.steps, 0, none, 1.0, layer_room(run));
}
