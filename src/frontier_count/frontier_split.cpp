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

#include "frontier_count/frontier_progress.h"
#include "frontier_count/frontier_run.h"
#include "frontier_count/frontier_tasks.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// ---- The count.

static void solve(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                  int e, std::uint32_t fixed, chunk_list& out, double share, double room, bool may_finish = false);

static void solve_cut(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, chunk_list* owner, int s,
                      int m, int e, std::uint32_t fixed, chunk_list& out, double share, double room);

// Tasks of whole groups larger than a task's table holds through s to e,
// taken out of the batch into `apart`. As tasks through every step at once
// they fail, each after taking its first step alone (d5's group of 1.4M
// records at layer 32 held a thread for 1.5 s while the others waited).
static void whole_groups_apart(task_batch& batch, task_batch& apart, std::size_t fit, int s, int e)
{
    if (e == s + 1) return;
    std::erase_if(batch.tasks, [&](count_task* t) {
        if (t->records <= fit) return false;
        apart.tasks.push_back(t);
        return true;
    });
}

// Their records, all in one part, one step first, in pieces that every
// thread takes, then on from there.
static void solve_whole_groups(count_run& run, worker_pool* pool, const task_batch& apart, int s, int e,
                               std::uint32_t fixed, chunk_list& out, double room)
{
    counted_vector<chunk_range> input;
    double share = 0;
    for (const count_task* t : apart.tasks) {
        input.insert(input.end(), t->input.begin(), t->input.end());
        share += t->share;
    }
    run.groups_stepped += static_cast<int>(apart.tasks.size());
    solve_cut(run, pool, input, nullptr, s, s + 1, e, fixed, out, share, room);
}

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
    // No task below a few milliseconds of work where the records allow:
    // tasks of a few hundred records cost more to hand out and wait for
    // than to count (a2 made 134,000 of them at layers 32 to 36, on one or
    // two threads at a time).
    const double least = std::min(static_cast<double>(MIN_TASK_RECORDS), fit);
    const auto target =
        static_cast<std::size_t>(std::max(1.0, std::min(std::max(static_cast<double>(records) / per_run, least), fit)));
    task_batch batch{&run, {}};
    make_tasks(run, pool, batch, s, e, input, records, target, static_cast<std::size_t>(fit), free_slots, share);
    if (may_refuse && run.plan_threads > 1) {
        std::size_t largest = 0;
        for (const count_task* t : batch.tasks) largest = std::max(largest, t->records);
        if (largest * static_cast<std::size_t>(run.plan_threads) > 2 * records) return false;
    }
    task_batch recut{&run, {}};
    const std::size_t from = out.chunks.size();
    task_batch apart{&run, {}};
    whole_groups_apart(batch, apart, static_cast<std::size_t>(fit), s, e);
    run_tasks(run, pool, batch, out, recut);
    if (!recut.tasks.empty() || !apart.tasks.empty()) pool_release_tables(pool);
    if (!apart.tasks.empty()) solve_whole_groups(run, pool, apart, s, e, fixed, out, room - held_from(out, from));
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
    // Side by side, each group plans with half the room beyond the outputs
    // and its share of the outputs: fixed, so that its plan is the same
    // however the groups interleave. Split evenly among all of them, a2
    // spent a third of its time on one or two cores, cut into small parts;
    // with the whole room each, d4's groups peaked together and were
    // dropped and counted again (1.6x the processor time, 1 GiB held).
    double flight_room = 0, output_room = 0;
    unsigned inner_flight = 1;  // groups each group may count side by side in turn (0: not even small ones)
    step_measure known;         // what the plan knew when the layer was split
    step_measure found;         // what the groups kept found since, under run.lock
    // Whether a group's records of layer e may go on to the last layer at
    // once instead of into the outputs (those of the whole group go there
    // anyway, after this layer).
    bool may_finish = false;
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

// The fewest records of a layer worth taking on to the last layer apart
// from the rest: fewer miss nearly every record they share with the rest,
// and taken on group after group they would repeat the work many times over.
static double finish_batch(const count_run& run)
{
    return static_cast<double>(run.memory.budget) / sizeof(narrow_entry) / FINISH_BATCH_PARTS;
}

// Records of layer e, held in `mine`, on to the last layer at once as a part
// of their own, given up as they are taken on.
static void finish_apart(group_work& w, chunk_list& mine, std::uint32_t fixed, double room)
{
    count_run& run = *w.run;
    ++run.groups_finished;
    counted_vector<chunk_range> next = ranges_of(mine);
    chunk_list none{&run, {}};
    solve(run, w.pool, next, &mine, w.e, run.plan.steps, fixed, none, 0, room);
}

// A group to layer e, into `out`. Where its records of layer e would take
// more than a share of the room (the sizes a cut is planned by are off by
// up to 5x before the steps are measured: a2's layer 36 came out at 14.5M
// records, planned at 2.7M), they go on to the last layer at once, as a
// part of their own, and leave the room to the groups after them. Groups
// that meet again after e then take the records they share on each
// (repeated work, but exact, since every record's courses are counted
// apart from all others').
static void solve_group(group_work& w, unsigned k, chunk_list& out, double room)
{
    counted_vector<chunk_range> pieces(w.pieces.begin() + static_cast<std::ptrdiff_t>(w.piece_start[k]),
                                       w.pieces.begin() + static_cast<std::ptrdiff_t>(w.piece_start[k + 1]));
    const double share = w.share * static_cast<double>((*w.sizes)[k]) / static_cast<double>(w.records);
    const std::uint32_t fixed = w.fixed | slots_of(*w.g);
    if (!w.may_finish) {
        solve(*w.run, w.pool, pieces, nullptr, w.s, w.e, fixed, out, share, room);
        return;
    }
    chunk_list mine{w.run, {}};
    solve(*w.run, w.pool, pieces, nullptr, w.s, w.e, fixed, mine, share, room);
    const double made = held_from(mine, 0);
    if (made * FINISH_ROOM_SHARE <= room || made < finish_batch(*w.run)) {
        out.chunks.reserve(out.chunks.size() + mine.chunks.size());
        out.chunks.insert(out.chunks.end(), mine.chunks.begin(), mine.chunks.end());
        mine.chunks.clear();
        return;
    }
    finish_apart(w, mine, fixed, room - made);
}

// The room left for group k beside the outputs held so far, the chunks of
// `out` from the `from`-th on. Where those leave the group less than its
// own layers and outputs need, in the room planned and in the budget (the
// groups' outputs at a middle layer may add up past it), they go on to the
// last layer at once, as a part of their own, and the room is the group's
// again. Records they share later on with the groups after them are then
// taken on twice: repeated work, but exact.
static double room_for_group(group_work& w, unsigned k, chunk_list& out, std::size_t from)
{
    count_run& run = *w.run;
    const double held = held_from(out, from);
    const double left = w.room - held;
    if (w.e == run.plan.steps || held <= 0) return left;
    const double needed = static_cast<double>((*w.sizes)[k]) *
                          (growth_over(run, current_tally, w.s, w.e) + growth_to(run, current_tally, w.s, w.e));
    // Past the room planned, the group still goes where the budget itself
    // has room: the plan's rooms are shares, often outgrown harmlessly.
    if (left >= needed || layer_room(run) >= needed) return left;
    // Nor where they are too few to matter: the group then splits finer in
    // what is left.
    if (held < finish_batch(run)) return left;
    chunk_list mine{&run, {}};
    mine.chunks.assign(out.chunks.begin() + static_cast<std::ptrdiff_t>(from), out.chunks.end());
    out.chunks.resize(from);
    finish_apart(w, mine, w.fixed & inert_slots(run.plan, w.s, w.e), left);
    return w.room;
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

// Groups small enough for a task's share each, side by side where the room
// would have them one after another: one at a time, each is a few steps of
// a few milliseconds, mostly the threads waiting for each other (a2's 81
// groups of layer 32, once its room was used up, went so on one or two
// threads for 3 s). Side by side their layers take a few such shares more,
// beside tables that are small meanwhile. Not nested: the groups of such a
// group go one after another.
static unsigned small_groups_in_flight(const count_run& run, double peak, unsigned groups)
{
    if (run.plan_threads < 2 || flight_allowed() < 1 || peak > task_records(run, false)) return 1;
    return std::min(groups, MOST_SMALL_GROUPS_IN_FLIGHT);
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
        if (!count_stopped() && !run.short_of_memory) solve_group(w, k, out, room_for_group(w, k, out, from));
}

// From s to e group by group, on the fewest slots of `inert` whose groups
// fit the room beside the outputs (all of them when `anyway`); false when
// even the most do not. Groups go side by side as far as the room holds
// them.
static bool solve_by_groups(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input, int s, int e,
                            std::uint32_t fixed, std::uint32_t inert, std::size_t records, double room, double at_e,
                            bool anyway, chunk_list& out, double share, bool may_finish)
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
    w.may_finish = may_finish;
    find_groups(w);
    const std::size_t from = out.chunks.size();
    unsigned runners = groups_in_flight(run, peak, beside, g.groups);
    // Groups that may take their records to the last layer keep to the room.
    const unsigned small_runners = runners == 1 && !may_finish ? small_groups_in_flight(run, peak, g.groups) : 1;
    const bool small = small_runners > 1;
    if (small) runners = small_runners;
    if (runners > 1) {
        w.flight_room = beside / std::min(runners, 2u);
        w.output_room = at_e;
        w.inner_flight = small ? 0 : std::max(1u, flight_allowed() / runners);
        if (small)
            run.small_groups_together +=
                static_cast<int>(std::count_if(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 0; }));
        {
            const std::lock_guard<std::mutex> hold(run.lock);
            w.known = current_tally ? current_tally->known : run.known;
        }
        solve_groups_together(w, runners, out, from);
        return true;
    }
    for (unsigned k = 0; k < g.groups && !count_stopped() && !run.short_of_memory; ++k)
        if (sizes[k]) solve_group(w, k, out, room_for_group(w, k, out, from));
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
                  int e, std::uint32_t fixed, chunk_list& out, double share, double room, bool may_finish)
{
    if (count_stopped() || run.short_of_memory) return;
    const std::size_t records = range_records(input);
    if (records == 0) {
        share_kept(run, current_tally, share);
        return;
    }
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
                               groups_reach(run, s, e, inert), out, share, may_finish)) {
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
    solve(run, pool, input, owner, s, m, fixed, middle, first, room, e == run.plan.steps);
    if (owner) chunk_list_free(run, *owner);
    counted_vector<chunk_range> next = ranges_of(middle);
    // Slots fixed by a split that the steps to m touch no longer agree.
    solve(run, pool, next, &middle, m, e, fixed & inert_slots(run.plan, s, m), out, share - first,
          room - held_from(middle, 0) + freed);
}

void solve_count(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input)
{
    chunk_list none{&run, {}};
    solve(run, pool, input, nullptr, 0, run.plan.steps, 0, none, 1.0, layer_room(run));
}
