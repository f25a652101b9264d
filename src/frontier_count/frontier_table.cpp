// The tables of a task and the task itself: its records go through its steps
// one layer at a time, each layer in an open-addressing table of the
// worker's, and the last layer is packed into a chunk.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

#include "frontier_count/frontier_progress.h"
#include "frontier_count/frontier_run.h"
#include "frontier_count/frontier_transition.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// ---- Entries of both widths.

static inline record_key key_of(const narrow_entry& e) { return static_cast<record_key>(e.key_high) << 32 | e.key_low; }
static inline record_key key_of(const wide_entry& e) { return e.key; }
static inline std::uint64_t count_of(const narrow_entry& e) { return e.count; }
static inline std::uint64_t count_of(const wide_entry& e) { return e.count; }

static inline void set_entry(narrow_entry& e, record_key key, std::uint64_t count)
{
    e.key_low = static_cast<std::uint32_t>(key);
    e.key_high = static_cast<std::uint32_t>(key >> 32);
    e.count = static_cast<std::uint32_t>(count);
}
static inline void set_entry(wide_entry& e, record_key key, std::uint64_t count)
{
    e.key = key;
    e.count = count;
}

// Adds `count`; false when a 32-bit count would pass its range.
static inline bool add_count(narrow_entry& e, std::uint64_t count)
{
    const std::uint64_t sum = e.count + count;
    e.count = static_cast<std::uint32_t>(sum);
    return sum >> 32 == 0;
}
static inline bool add_count(wide_entry& e, std::uint64_t count)
{
    e.count += count;
    return true;
}

static inline std::size_t entry_bytes(bool wide) { return wide ? sizeof(wide_entry) : sizeof(narrow_entry); }

// ---- Tables.

// The top bits of one multiply: every bit of the key reaches them.
static inline std::size_t home_of(record_key key, std::size_t capacity)
{
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(capacity)));
}

// Makes the table empty with room for `capacity` entries, in at most
// `limit` bytes; otherwise why not.
static task_outcome table_open(count_run& run, record_table& t, std::size_t capacity, bool wide, std::int64_t limit)
{
    const std::size_t bytes = capacity * entry_bytes(wide);
    if (static_cast<std::int64_t>(bytes) > limit) return task_outcome::too_big;
    if (bytes > t.bytes) {
        memory_give(run.memory, t.block, t.bytes);
        run.table_bytes -= static_cast<std::int64_t>(t.bytes);
        t = record_table{};
        t.block = memory_take(run.memory, bytes);
        if (!t.block) return task_outcome::refused;
        t.bytes = bytes;
        run.table_bytes += static_cast<std::int64_t>(bytes);
    }
    t.capacity = capacity;
    t.used = 0;
    t.wide = wide;
    std::memset(t.block, 0xFF, bytes);  // every key NO_RECORD
    return task_outcome::done;
}

static void table_give(count_run& run, record_table& t)
{
    memory_give(run.memory, t.block, t.bytes);
    run.table_bytes -= static_cast<std::int64_t>(t.bytes);
    t = record_table{};
}

void tables_free(count_run& run, worker_tables& tables)
{
    for (record_table& t : tables.table) table_give(run, t);
}

// Puts the record into the table; false when its count overflowed.
template <class E>
static inline bool table_put(E* slots, std::size_t capacity, std::size_t& used, record_key key, std::uint64_t count,
                             std::size_t home)
{
    for (std::size_t i = home;; i = (i + 1) & (capacity - 1)) {
        E& e = slots[i];
        const record_key k = key_of(e);
        if (k == key) return add_count(e, count);
        if (k == NO_RECORD) {
            set_entry(e, key, count);
            ++used;
            return count_of(e) == count;
        }
    }
}

// ---- Chunks.

chunk* chunk_add(count_run& run, chunk_list& list)
{
    void* place = memory_take(run.memory, sizeof(chunk), true);
    if (!place) return nullptr;
    chunk* c = new (place) chunk{};
    try {
        list.chunks.push_back(c);
    } catch (const std::bad_alloc&) {
        memory_give(run.memory, place, sizeof(chunk));
        return nullptr;
    }
    return c;
}

void chunk_free(count_run& run, chunk& c)
{
    memory_give(run.memory, c.block, c.bytes);
    c.block = nullptr;
    c.bytes = 0;
    c.size = 0;
}

chunk_list::~chunk_list() { chunk_list_free(*run, *this); }

void chunk_list_free(count_run& run, chunk_list& list)
{
    for (chunk* c : list.chunks) {
        chunk_free(run, *c);
        memory_give(run.memory, c, sizeof(chunk));
    }
    list.chunks.clear();
}

// ---- A task.

// The records one layer of a task passes on: expanded, buffered a few at a
// time with their table slots fetched ahead, then put into the table.
struct layer_fill {
    count_run* run;
    record_table* to;
    std::int64_t limit;  // bytes the table may grow to
    int step;
    bool failed = false;
    task_outcome why = task_outcome::done;
    std::uint64_t completed = 0;
    std::size_t buffered = 0;
    record_key keys[PUT_AHEAD];
    std::uint64_t counts[PUT_AHEAD];
    std::size_t homes[PUT_AHEAD];             // their first slots in the table as it was when they came
    transition_cache* transitions = nullptr;  // the thread's, for a course step
};

// Doubles the table; false without room, and the fill says why.
template <class E>
static bool table_grow(layer_fill& f)
{
    record_table& t = *f.to;
    f.why = task_outcome::too_big;
    if (static_cast<std::int64_t>(t.capacity) * 2 * static_cast<std::int64_t>(sizeof(E)) > f.limit) return false;
    const std::size_t capacity = t.capacity * 2, bytes = capacity * sizeof(E);
    void* block = memory_take(f.run->memory, bytes);
    f.why = task_outcome::refused;
    if (!block) return false;
    std::memset(block, 0xFF, bytes);
    E* old = static_cast<E*>(t.block);
    E* slots = static_cast<E*>(block);
    std::size_t used = 0;
    for (std::size_t i = 0; i < t.capacity; ++i)
        if (key_of(old[i]) != NO_RECORD)
            table_put(slots, capacity, used, key_of(old[i]), count_of(old[i]), home_of(key_of(old[i]), capacity));
    memory_give(f.run->memory, t.block, t.bytes);
    f.run->table_bytes += static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(t.bytes);
    t.block = block;
    t.bytes = bytes;
    t.capacity = capacity;
    for (std::size_t i = 0; i < f.buffered; ++i) f.homes[i] = home_of(f.keys[i], capacity);
    return true;
}

template <class E>
static void flush(layer_fill& f)
{
    record_table& t = *f.to;
    for (std::size_t i = 0; i < f.buffered && !f.failed; ++i) {
        if ((t.used + 1) * 100 > t.capacity * TABLE_FILL_PERCENT && !table_grow<E>(f)) {
            f.failed = true;
            break;
        }
        if (!table_put(static_cast<E*>(t.block), t.capacity, t.used, f.keys[i], f.counts[i], f.homes[i])) {
            f.failed = true;
            f.why = task_outcome::overflow;
        }
    }
    f.buffered = 0;
}

template <class E>
static inline void pass_on(layer_fill& f, record_key key, std::uint64_t count)
{
    const std::size_t home = home_of(key, f.to->capacity);
    __builtin_prefetch(static_cast<E*>(f.to->block) + home, 1);
    f.homes[f.buffered] = home;
    f.keys[f.buffered] = key;
    f.counts[f.buffered] = count;
    if (++f.buffered == PUT_AHEAD) flush<E>(f);
}

template <class E>
static void expand_into(layer_fill& f, const count_plan& plan, bool tours, record_key key, std::uint64_t count)
{
    record_key out[MOST_OUTPUTS];
    int completed = 0;
    const int n = f.transitions ? expand_cached(*f.transitions, key, out, completed)
                                : expand_record(plan, f.step, tours, key, out, completed);
    f.completed += static_cast<std::uint64_t>(completed) * count;
    for (int i = 0; i < n; ++i) pass_on<E>(f, out[i], count);
}

// The records of `entries` through the step, into the fill's table.
template <class E, class In>
static void expand_entries(layer_fill& f, const count_plan& plan, bool tours, const In* entries, std::size_t n)
{
    for (std::size_t i = 0; i < n && !f.failed; ++i) {
        if (i % STOP_LOOK_RECORDS == 0 && count_stopped()) {
            f.failed = true;
            f.why = task_outcome::stopped;
            return;
        }
        if (key_of(entries[i]) != NO_RECORD) expand_into<E>(f, plan, tours, key_of(entries[i]), count_of(entries[i]));
    }
}

// The `used` records of a table, in the order of its slots, into `to`
// (which may be the table itself); the largest count. Without a branch on
// each slot, whose outcome is a coin toss in a table about half full.
template <class E>
static std::uint64_t copy_records(const E* slots, std::size_t used, E* to)
{
    std::uint64_t most = 0;
    for (std::size_t i = 0, n = 0; n < used; ++i) {
        const E e = slots[i];
        const bool held = key_of(e) != NO_RECORD;
        to[n] = e;
        n += held;
        most = std::max(most, held ? count_of(e) : 0);
    }
    return most;
}

// A table's records into a chunk of their own.
template <class E>
static bool pack_table(count_run& run, const record_table& t, chunk& out)
{
    const std::size_t bytes = std::max<std::size_t>(t.used, 1) * sizeof(E);
    out.block = memory_take(run.memory, bytes);
    if (!out.block) return false;
    out.bytes = bytes;
    out.wide = sizeof(E) == sizeof(wide_entry);
    out.size = t.used;
    out.most_count = copy_records(static_cast<const E*>(t.block), t.used, static_cast<E*>(out.block));
    return true;
}

// The size a table starts at for `records` records in: the cost model's
// growth over the step, a power of two at most TABLE_FILL_PERCENT full.
static std::size_t first_capacity(const count_plan& plan, int step, std::size_t records)
{
    const double growth =
        std::clamp(plan.estimate[step + 1] / std::max(plan.estimate[step], 1.0), TABLE_LEAST_GROWTH, TABLE_MOST_GROWTH);
    const double wanted = static_cast<double>(records) * growth / (TABLE_FILL_PERCENT / 100.0) + TABLE_SPARE_ENTRIES;
    return std::bit_ceil(static_cast<std::size_t>(std::min(wanted, static_cast<double>(MOST_FIRST_CAPACITY))));
}

// How many times step k multiplies the records: as the tasks so far found
// it, else as the cost model has it.
static double step_growth(const count_run& run, const step_measure& known, int k)
{
    if (known.in[k] > 0) return known.out[k] / known.in[k];
    return run.plan.estimate[k + 1] / std::max(run.plan.estimate[k], 1.0);
}

double growth_over(count_run& run, const group_tally* group, int s, int e)
{
    const std::lock_guard<std::mutex> hold(run.lock);
    const step_measure& known = group ? group->known : run.known;
    double growth = 1, most = 1;
    for (int k = s; k < e; ++k) {
        growth *= step_growth(run, known, k);
        most = std::max(most, growth);
    }
    return most;
}

double growth_to(count_run& run, const group_tally* group, int s, int e)
{
    const std::lock_guard<std::mutex> hold(run.lock);
    const step_measure& known = group ? group->known : run.known;
    double growth = 1;
    for (int k = s; k < e; ++k) growth *= step_growth(run, known, k);
    return growth;
}

// The share of a shown count done: the records taken through a step so far,
// of those of every layer as the growth measured so far has them. The time
// a count takes keeps pace with its records (a2 at a load of 15: 19 % of
// them at 20 % of its time, 51 % at 50 %, 92 % at 90 %). Under run.lock.
static void show_records_done(const count_run& run)
{
    double whole = 0, layer = 1;
    for (int k = 0; k < run.plan.steps; ++k) {
        whole += layer;
        layer *= step_growth(run, run.all, k);
    }
    show_records(run.records_done, whole);
}

template <class E>
static void run_task_as(count_run& run, worker_tables& tables, count_task& task)
{
    const count_plan& plan = run.plan;
    const std::int64_t task_limit = task.alone ? run.memory.budget : run.task_bytes;
    std::size_t in_records = task.records;
    for (int step = task.s; step < task.e; ++step) {
        // Step s fills table 0, the next one table 1 from it, and so on.
        record_table& to = tables.table[(step - task.s) % 2];
        record_table& from = tables.table[1 - (step - task.s) % 2];
        // The limit counts the table the step reads, never what earlier
        // tasks left in the worker's tables, so that a task fits or not
        // whichever thread runs it; a table kept from them that would take
        // the task past its share is given back first.
        const std::int64_t reading = step == task.s ? 0 : static_cast<std::int64_t>(from.capacity * sizeof(E));
        const std::int64_t limit = task_limit - reading;
        if (step == task.s && static_cast<std::int64_t>(from.bytes + to.bytes) > task_limit) table_give(run, from);
        if (static_cast<std::int64_t>(from.bytes + to.bytes) > task_limit) table_give(run, to);
        // The first size is a guess: without room for it, a smaller table
        // that grows as needed.
        task_outcome opened = task_outcome::too_big;
        for (std::size_t capacity = first_capacity(plan, step, in_records);
             opened != task_outcome::done && capacity >= MIN_TABLE_CAPACITY; capacity /= 2)
            opened = table_open(run, to, capacity, sizeof(E) == 16, limit);
        if (opened != task_outcome::done) {
            task.outcome = opened;
            task.failed_step = step;
            return;
        }
        layer_fill f{&run, &to, limit, step, false, task_outcome::done, 0, 0, {}, {}, {}};
        if (!run.tours) f.transitions = transitions_for(plan, step);
        if (step == task.s) {
            for (const chunk_range& r : task.input) {
                if (r.of->wide)
                    expand_entries<E>(f, plan, run.tours, static_cast<const wide_entry*>(r.of->block) + r.begin,
                                      r.end - r.begin);
                else
                    expand_entries<E>(f, plan, run.tours, static_cast<const narrow_entry*>(r.of->block) + r.begin,
                                      r.end - r.begin);
                if (f.failed) break;
            }
        } else {
            // The table read is not probed again: it is opened afresh for
            // the step after this one.
            E* entries = static_cast<E*>(from.block);
            copy_records(entries, from.used, entries);
            expand_entries<E>(f, plan, run.tours, entries, from.used);
        }
        flush<E>(f);
        if (f.failed) {
            task.outcome = f.why;
            task.failed_step = step;
            return;
        }
        task.completed += f.completed;
        {
            const std::lock_guard<std::mutex> hold(run.lock);
            step_measure& known = task.tally ? task.tally->known : run.known;
            known.in[step] += static_cast<double>(in_records);
            known.out[step] += static_cast<double>(to.used);
            run.all.in[step] += static_cast<double>(in_records);
            run.all.out[step] += static_cast<double>(to.used);
            run.records_done += static_cast<double>(in_records);
            if (run.shown) show_records_done(run);
        }
        in_records = to.used;
    }
    task.outcome = task_outcome::done;
    const record_table& last = tables.table[(task.e - 1 - task.s) % 2];
    if (task.e < plan.steps && !pack_table<E>(run, last, task.out)) {
        task.outcome = task_outcome::refused;
        task.failed_step = task.e - 1;
    }
}

void run_task(count_run& run, worker_tables& tables, count_task& task)
{
    task.completed = 0;
    task.out = chunk{};
    if (task.wide) run_task_as<wide_entry>(run, tables, task);
    else run_task_as<narrow_entry>(run, tables, task);
}
