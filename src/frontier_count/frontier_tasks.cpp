// The tasks of a count: records sorted into groups on inert slots, cut into
// tasks of a size that fits, run on the threads, and cut again in halves
// when one still does not fit.
#include "frontier_count/frontier_tasks.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>
#include <utility>

#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

thread_local constinit bool in_group = false;
thread_local constinit group_tally* current_tally = nullptr;

std::size_t range_records(const counted_vector<chunk_range>& input)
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

group_split split_on(std::uint32_t inert, int most, std::size_t records)
{
    group_split g;
    for (; inert && g.slot_count < std::min(most, MOST_GROUP_SLOTS) && g.groups * 3 * MIN_GROUP_RECORDS <= records;
         inert &= inert - 1) {
        g.slots[g.slot_count++] = static_cast<std::int8_t>(std::countr_zero(inert));
        g.groups *= 3;
    }
    return g;
}

std::uint32_t slots_of(const group_split& g)
{
    std::uint32_t slots = 0;
    for (int i = 0; i < g.slot_count; ++i) slots |= 1u << g.slots[i];
    return slots;
}

static constexpr std::uint64_t most_groups()
{
    std::uint64_t n = 1;
    for (int i = 0; i < MOST_GROUP_SLOTS; ++i) n *= 3;
    return n;
}
static_assert(most_groups() <= 65536, "a group fits a 16-bit tag");

template <class E>
static unsigned group_of(const E& e, const group_split& g)
{
    record_key key;
    if constexpr (sizeof(E) == sizeof(wide_entry)) key = e.key;
    else key = static_cast<record_key>(e.key_high) << 32 | e.key_low;
    return record_group(key, g.slots, g.slot_count);
}

// The scratch's byte tables for the split, unless made already.
static void set_byte_groups(group_sort_scratch& s, const group_split& g)
{
    if (s.byte_count >= 0 && s.split.slot_count == g.slot_count &&
        std::equal(g.slots, g.slots + g.slot_count, s.split.slots))
        return;
    s.split = g;
    s.byte_count = 0;
    unsigned weight = g.groups;
    for (int i = 0; i < g.slot_count; ++i) {
        weight /= 3;  // the first slot weighs most
        const unsigned shift = 8 * static_cast<unsigned>(g.slots[i] / 2);
        int b = 0;
        while (b < s.byte_count && s.byte_shift[b] != shift) ++b;
        if (b == s.byte_count) {
            s.byte_shift[b] = shift;
            std::fill(s.byte_groups[b], s.byte_groups[b] + 256, 0);
            ++s.byte_count;
        }
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned code = v >> (4 * (g.slots[i] % 2)) & 15;
            s.byte_groups[b][v] = static_cast<std::uint16_t>(s.byte_groups[b][v] + weight * std::min(code, 2u));
        }
    }
}

template <class E>
static inline unsigned group_by_bytes(const E& e, const group_sort_scratch& s)
{
    record_key key;
    if constexpr (sizeof(E) == sizeof(wide_entry)) key = e.key;
    else key = static_cast<record_key>(e.key_high) << 32 | e.key_low;
    unsigned group = 0;
    for (int b = 0; b < s.byte_count; ++b) group += s.byte_groups[b][key >> s.byte_shift[b] & 255];
    return group;
}

static void give_tags(group_sort_scratch& s)
{
    if (s.tags) memory_give(*s.tag_memory, s.tags, s.tag_room * sizeof(std::uint16_t));
    s.tags = nullptr;
    s.tag_room = 0;
}

group_sort_scratch::~group_sort_scratch() { give_tags(*this); }

// Room for `n` tags within the budget; none past it.
static void take_tags(group_sort_scratch& s, std::size_t n)
{
    give_tags(s);
    s.tag_memory = container_memory();
    void* block = s.tag_memory ? memory_take(*s.tag_memory, n * sizeof(std::uint16_t)) : nullptr;
    s.tagged = block != nullptr;
    if (!block) return;
    s.tags = static_cast<std::uint16_t*>(block);
    s.tag_room = n;
}

// Sorts the range by group in place (one pass to count, one to swap) and
// adds the groups' sizes to `sizes`. Each record's group is worked out once,
// into the scratch's tags, which move with their records; without room for
// the tags it is worked out again wherever it is needed.
template <class E>
static void sort_range(E* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                       group_sort_scratch& scratch)
{
    counted_vector<std::size_t>& place = scratch.place;
    place.assign(g.groups, 0);
    scratch.end.resize(g.groups);
    if (scratch.tagged && scratch.tag_room < n) take_tags(scratch, n);
    const bool tagged = scratch.tagged;
    std::uint16_t* tags = scratch.tags;
    set_byte_groups(scratch, g);
    if (tagged)
        for (std::size_t i = 0; i < n; ++i)
            ++place[tags[i] = static_cast<std::uint16_t>(group_by_bytes(a[i], scratch))];
    else
        for (std::size_t i = 0; i < n; ++i) ++place[group_by_bytes(a[i], scratch)];
    std::size_t at = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        sizes[k] += place[k];
        const std::size_t size = place[k];
        place[k] = at;
        at += size;
        // place[k] is where group k's next record goes; it ends where k + 1 begins.
        scratch.end[k] = at;
    }
    for (unsigned k = 0; k < g.groups; ++k)
        while (place[k] < scratch.end[k]) {
            const std::size_t i = place[k];
            const unsigned h = tagged ? tags[i] : group_by_bytes(a[i], scratch);
            if (h == k) {
                ++place[k];
                continue;
            }
            if (!tagged) {
                std::swap(a[i], a[place[h]++]);
                continue;
            }
            // The record taken from i goes to its group's next place, the
            // one found there to its own, and so on until one of group k
            // comes back to i: the same places as swapping each into i.
            E held = a[i];
            std::uint16_t tag = static_cast<std::uint16_t>(h);
            do {
                const std::size_t j = place[tag]++;
                std::swap(held, a[j]);
                std::swap(tag, tags[j]);
            } while (tag != k);
            a[i] = held;
            tags[i] = tag;
            ++place[k];
        }
}

void sort_by_group(narrow_entry* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                   group_sort_scratch& scratch)
{
    sort_range(a, n, g, sizes, scratch);
}

void sort_by_group(wide_entry* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                   group_sort_scratch& scratch)
{
    sort_range(a, n, g, sizes, scratch);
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

void batch_free(count_run& run, task_batch& batch)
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

count_task* task_add(count_run& run, task_batch& batch, int s, int e)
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

double records_made(count_run& run, int s, int e)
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

counted_vector<chunk_range> ranges_of(const chunk_list& list)
{
    counted_vector<chunk_range> ranges;
    ranges.reserve(list.chunks.size());
    for (chunk* c : list.chunks) ranges.push_back({c, 0, c->size});
    return ranges;
}

// ---- Sizes.

double task_records(const count_run& run, bool alone)
{
    return static_cast<double>(alone ? run.memory.budget : run.task_bytes) / TABLE_BYTES_PER_RECORD;
}

double layer_room(const count_run& run)
{
    // The tables the threads keep are part of their share.
    const std::int64_t tables = std::max<std::int64_t>(
        static_cast<std::int64_t>(run.plan_threads) * run.task_bytes - run.table_bytes.load(), 0);
    const std::int64_t room = run.memory.budget - tables - run.memory.held.load();
    return static_cast<double>(std::max<std::int64_t>(room, 0)) / sizeof(narrow_entry);
}

double held_from(const chunk_list& list, std::size_t from)
{
    double bytes = 0;
    for (std::size_t i = from; i < list.chunks.size(); ++i) bytes += static_cast<double>(list.chunks[i]->bytes);
    return bytes / sizeof(narrow_entry);
}

double group_peak(count_run& run, int s, int e, std::size_t records, unsigned groups)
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
// its records when its first step did not fit; once small, alone with the
// whole budget. One whose later step did not fit goes into `recut`: its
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
    } else if (t->records > 1 && (t->outcome == task_outcome::too_big || t->records > MIN_SPLIT_RECORDS)) {
        // Refused by the room the others left: halves only while they are
        // large, since the bookkeeping of tiny ones would take more memory
        // than their records (d2 in a 192 MiB cgroup made 360000 tasks of
        // 2 records each, 140 MiB past a budget of 53, and was ended by
        // the kernel).
        halve(run, *t, retries);
    } else if (!t->alone) {
        t->alone = true;
        t->outcome = task_outcome::done;
        retries.tasks.push_back(t);
        t = nullptr;
    } else {
        // What the refused block would have made it, where that is known:
        // the memory held now, with a table, says less than the budget
        // when the others' parts filled it.
        const std::int64_t guess = run.memory.held.load() + MOST_OUTPUTS * sizeof(wide_entry) * 4;
        short_of_memory(run, static_cast<std::uint64_t>(std::max(guess, run.memory.refused.load())));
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

void run_tasks(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out, task_batch& recut)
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

// A task that sorts its ranges by group, each in place, and counts the
// groups.
static void sort_job(count_run& run, count_task& task)
{
    container_memory() = &run.memory;
    const group_split& g = *static_cast<const group_split*>(task.job_data);
    try {
        group_sort_scratch scratch;
        for (const chunk_range& r : task.input) {
            if (r.of->wide)
                sort_by_group(static_cast<wide_entry*>(r.of->block) + r.begin, r.end - r.begin, g, task.sizes, scratch);
            else
                sort_by_group(static_cast<narrow_entry*>(r.of->block) + r.begin, r.end - r.begin, g, task.sizes,
                              scratch);
        }
    } catch (const std::bad_alloc&) {
        task.sizes.clear();
    }
}

// The records a sort task takes: enough for the threads to share the sort,
// and enough that a task is more than the handing out of it.
static std::size_t sort_size(const count_run& run, const counted_vector<chunk_range>& input)
{
    return std::max<std::size_t>(range_records(input) / (2 * static_cast<std::size_t>(run.plan_threads)),
                                 MIN_SORT_RANGE);
}

// Long ranges of `input` in pieces, so that their sorts share the threads.
static void cut_ranges(counted_vector<chunk_range>& input, std::size_t most)
{
    bool long_range = false;
    for (const chunk_range& r : input) long_range = long_range || r.end - r.begin > 2 * most;
    if (!long_range) return;
    counted_vector<chunk_range> pieces;
    for (const chunk_range& r : input)
        for (std::size_t at = r.begin; at < r.end; at += most) pieces.push_back({r.of, at, std::min(r.end, at + most)});
    input.swap(pieces);
}

counted_vector<std::size_t> sort_input(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input,
                                       const group_split& g)
{
    const std::size_t most = sort_size(run, input);
    cut_ranges(input, most);
    // Short ranges (the chunks of many small tasks) go together, so that a
    // layer of thousands of chunks is not as many tasks.
    task_batch sorts{&run, {}};
    count_task* t = nullptr;
    std::size_t taken = 0;
    for (const chunk_range& r : input) {
        if (!t || taken >= most) {
            t = task_add(run, sorts, 0, 0);
            t->job = sort_job;
            t->job_data = &g;
            t->sizes.assign(g.groups, 0);
            taken = 0;
        }
        t->input.push_back(r);
        taken += r.end - r.begin;
    }
    pool_run(pool, sorts.tasks.data(), sorts.tasks.size());
    counted_vector<std::size_t> sizes(g.groups, 0);
    for (const count_task* s : sorts.tasks) {
        if (s->sizes.size() != g.groups) throw std::bad_alloc();  // its sort found no room
        for (unsigned k = 0; k < g.groups; ++k) sizes[k] += s->sizes[k];
    }
    return sizes;
}

counted_vector<chunk_range> group_ranges(const counted_vector<chunk_range>& input, const group_split& g, unsigned first,
                                         unsigned last)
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

void make_tasks(count_run& run, worker_pool* pool, task_batch& batch, int s, int e, counted_vector<chunk_range>& input,
                std::size_t records, std::size_t target, std::size_t fit, std::uint32_t inert, double share)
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
