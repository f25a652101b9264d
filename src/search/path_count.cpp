#include "search/path_count.h"

#include <algorithm>
#include <barrier>
#include <bit>
#include <cstdlib>
#include <thread>
#include <vector>

#include "search/path_count_plan.h"
#include "search/progress.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// The counter takes the fields of the state one by one (the plan) and for
// each decides which of its moves back to fields taken in before belong to
// the course. A record holds, for every field on the frontier (taken in, with
// moves still undecided), how many moves it has and, with one, where the
// other end of its piece is. Records that became equal are merged, their
// counts added; a record that can no longer become one path with the knight's
// field at one end is dropped, and a path that is complete is counted. Every
// course from the knight's field is one such path of moves.

// The memory the counter may take by default: a quarter of the machine's,
// at most 2 GiB, and 1 GiB in a 32-bit build.
static std::size_t default_budget()
{
    std::uint64_t physical = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) physical = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) physical = std::uint64_t(pages) * std::uint64_t(page_size);
#endif
    const std::uint64_t GIB = std::uint64_t{1} << 30;
    const std::uint64_t cap = sizeof(void*) == 4 ? GIB : 2 * GIB;
    if (physical == 0) return static_cast<std::size_t>(cap / 2);
    return static_cast<std::size_t>(std::min(physical / 4, cap));
}

static int default_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int path_count_threads = default_threads();
std::size_t path_count_memory_budget = default_budget();
std::atomic<bool> path_count_abort{false};
int path_count_progress_fields = 40;
int path_count_thread_fields = 30;
std::atomic<int> path_count_parts_made{0};
std::atomic<std::size_t> path_count_peak_memory{0};

// Slot values of a record, 4 bits each: no move yet, two moves, one move with
// the piece's other end gone from the frontier (the knight's field or the
// far end of the course), or one move with the other end in the slot of the
// same label. Labels are renumbered in slot order so that equal records have
// equal keys; FRESH_LABEL is the one new piece a step can make.
static constexpr std::uint8_t NO_MOVE = 0, TWO_MOVES = 1, END_GONE = 2, FIRST_LABEL = 3, FRESH_LABEL = 15;

struct record {
    std::uint8_t slot[MAX_WIDTH];
};

struct entry {
    std::uint64_t key;
    std::uint64_t count;
};

// A layer's records held by one thread.
struct shard_layer {
    entry* items;
    std::size_t size;
};

// One thread's open-addressing table of the next layer; a slot holds the
// complement of its key, so 0 marks an empty slot and calloc'ed memory is
// an empty table.
struct shard_table {
    entry* slots;
    std::size_t capacity;  // a power of two
    std::size_t used;
};

struct worker {
    shard_table table;
    std::vector<std::vector<entry>> outbox;  // records for each thread's table
    std::uint64_t finished;                  // paths completed in the steps done
    std::uint64_t step_finished;             // in the step under way
    std::size_t rounds;                      // rounds this thread needs for the step
    std::size_t layer_size;
    bool overflow;
};

static constexpr std::size_t BLOCK = 4096;        // records expanded per thread per round
static constexpr std::size_t SHRINK = std::size_t{1} << 20;  // records expanded between givings back

// One count: what its threads share. Every thread that counts points to
// its count's, so that counts on different threads never meet.
struct count_run {
    count_plan plan;
    bool tours_only;
    bool publish_progress;
    int thread_count;
    std::vector<worker> workers;
    std::atomic<std::int64_t> memory_held;
    std::atomic<std::int64_t> memory_peak;
    std::barrier<void (*)() noexcept>* meeting;
    // Decided once all threads have met, read by all until they meet again.
    std::size_t rounds_needed;
    std::size_t layer_total;
    bool stop_step;
    bool aborted;
};

static thread_local count_run* run = nullptr;
static thread_local bool counting_alone = false;

// The count of the calling thread, afresh.
static void begin_run()
{
    static thread_local count_run own_run;
    run = &own_run;
}

static void decide() noexcept
{
    run->rounds_needed = 0;
    run->layer_total = 0;
    run->stop_step = false;
    for (const worker& w : run->workers) {
        run->rounds_needed = std::max(run->rounds_needed, w.rounds);
        run->layer_total += w.layer_size;
        run->stop_step = run->stop_step || w.overflow;
    }
    if (path_count_abort.load(std::memory_order_relaxed)) run->aborted = true;
    run->stop_step = run->stop_step || run->aborted;
}

static void meet() { run->meeting->arrive_and_wait(); }

static inline std::uint64_t mix(std::uint64_t key)
{
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ULL;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ULL;
    return key ^ (key >> 32);
}

// Memory is always taken; false once more is held than the budget allows.
static bool take_memory(std::size_t bytes)
{
    const std::int64_t held = run->memory_held.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
    std::int64_t peak = run->memory_peak.load(std::memory_order_relaxed);
    while (held > peak && !run->memory_peak.compare_exchange_weak(peak, held)) {
    }
    return held <= static_cast<std::int64_t>(path_count_memory_budget);
}

static void give_memory(std::size_t bytes) { run->memory_held.fetch_sub(static_cast<std::int64_t>(bytes)); }

// Large tables on huge pages where the system offers them: far fewer misses
// of the address translation cache on random probes.
static void ask_for_huge_pages(void* block, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (bytes < 4 * HUGE_PAGE) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// False when the table took the counter over its budget.
static bool table_open(shard_table& table, std::size_t capacity)
{
    const bool within = take_memory(capacity * sizeof(entry));
    table = {static_cast<entry*>(std::calloc(capacity, sizeof(entry))), capacity, 0};
    if (!table.slots) std::abort();  // beyond what the system can give, not a state to carry on from
    ask_for_huge_pages(table.slots, capacity * sizeof(entry));
    return within;
}

static void table_close(shard_table& table)
{
    std::free(table.slots);
    give_memory(table.capacity * sizeof(entry));
    table = {nullptr, 0, 0};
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

// Doubles the table once it is three quarters full; false when that took
// the counter over its budget.
static bool table_make_room(shard_table& table)
{
    if ((table.used + 1) * 4 <= table.capacity * 3) return true;
    shard_table larger;
    const bool within = table_open(larger, table.capacity * 2);
    for (std::size_t i = 0; i < table.capacity; ++i) {
        const entry& e = table.slots[i];
        if (e.key) table_put(larger, ~e.key, mix(~e.key), e.count);
    }
    table_close(table);
    table = larger;
    return within;
}

// The table's records moved to its front, the rest given back.
static shard_layer table_to_layer(shard_table& table)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < table.capacity; ++i)
        if (table.slots[i].key) table.slots[n++] = {~table.slots[i].key, table.slots[i].count};
    entry* items = static_cast<entry*>(std::realloc(table.slots, std::max<std::size_t>(n, 1) * sizeof(entry)));
    if (!items) items = table.slots;  // shrinking in place failed; keep the larger block
    else give_memory((table.capacity - std::max<std::size_t>(n, 1)) * sizeof(entry));
    const shard_layer layer{items, n};
    table = {nullptr, 0, 0};
    return layer;
}

static std::size_t layer_bytes(const shard_layer& layer) { return std::max<std::size_t>(layer.size, 1) * sizeof(entry); }

static void layer_free(shard_layer& layer)
{
    std::free(layer.items);
    give_memory(layer_bytes(layer));
    layer = {nullptr, 0};
}

// ---- One record through one step.

struct step_work {
    const plan_step* step;
    worker* self;
    std::uint64_t count;  // of the record being expanded
};

static inline int partner(const record& r, int slot, std::uint8_t label)
{
    for (int i = 0; i < MAX_WIDTH; ++i)
        if (i != slot && r.slot[i] == label) return i;
    return slot;  // never: a label is always held by two slots
}

// A complete path: counted if nothing else has been chosen and, for a tour,
// every field is on it.
static void path_closed(step_work& w, const record& r, std::uint32_t live)
{
    for (int i = 0; i < MAX_WIDTH; ++i)
        if (r.slot[i] >= END_GONE) return;  // another piece
    if (run->tours_only) {
        if (w.step->fields_after) return;
        for (int i = 0; i < MAX_WIDTH; ++i)
            if ((live >> i & 1) && r.slot[i] == NO_MOVE) return;
    }
    w.self->step_finished += w.count;
}

static void emit(step_work& w, record& r)
{
    std::uint8_t renumbered[16] = {};
    std::uint8_t next = FIRST_LABEL;
    std::uint64_t key = 0;
    for (int i = 0; i < MAX_WIDTH; ++i) {
        std::uint8_t v = r.slot[i];
        if (v >= FIRST_LABEL) {
            if (!renumbered[v]) renumbered[v] = next++;
            v = renumbered[v];
        }
        key |= std::uint64_t{v} << (4 * i);
    }
    const std::uint64_t hash = mix(key);
    const std::size_t to = static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(run->thread_count)) >> 32);
    w.self->outbox[to].push_back({key, w.count});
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
        const std::uint8_t v = r.slot[x];
        const bool is_start = x == step.start_slot;
        live &= ~(1u << x);
        r.slot[x] = NO_MOVE;
        if (v == NO_MOVE) {
            if (run->tours_only || is_start) return;
            continue;
        }
        if (v == TWO_MOVES) continue;
        if (!is_start) {
            // The ends gone so far are the knight's field and at most one other.
            int gone = v == END_GONE;
            for (int i = 0; i < MAX_WIDTH; ++i) gone += r.slot[i] == END_GONE;
            if (gone - start_gone >= 1) return;
        }
        if (v == END_GONE) {
            path_closed(w, r, live);
            return;
        }
        r.slot[partner(r, x, v)] = END_GONE;
        start_gone = start_gone || is_start;
    }
    emit(w, r);
}

// Takes the move between slots a and b into the record; false when it cannot
// be taken or it completed the path.
static bool take_move(step_work& w, record& r, int a, int b)
{
    const std::uint8_t va = r.slot[a], vb = r.slot[b];
    if (va == TWO_MOVES || vb == TWO_MOVES) return false;
    const int start = w.step->start_slot;
    if ((a == start && va != NO_MOVE) || (b == start && vb != NO_MOVE)) return false;  // the course begins there
    if (va == NO_MOVE && vb == NO_MOVE) {
        r.slot[a] = r.slot[b] = FRESH_LABEL;
        return true;
    }
    if (va == NO_MOVE || vb == NO_MOVE) {
        r.slot[a] = va == NO_MOVE ? vb : TWO_MOVES;  // the empty one takes over the piece's end
        r.slot[b] = vb == NO_MOVE ? va : TWO_MOVES;
        return true;
    }
    if (va == vb) {
        if (va != END_GONE) return false;  // a cycle
        r.slot[a] = r.slot[b] = TWO_MOVES;
        path_closed(w, r, w.step->live);
        return false;
    }
    if (va == END_GONE) r.slot[partner(r, b, vb)] = END_GONE;
    else if (vb == END_GONE) r.slot[partner(r, a, va)] = END_GONE;
    else r.slot[partner(r, b, vb)] = va;
    r.slot[a] = r.slot[b] = TWO_MOVES;
    return true;
}

// Each of the step's moves back is left out or taken, in turn.
static void choose_moves(step_work& w, record r, int j)
{
    if (j == w.step->back_count) {
        leave_and_emit(w, r);
        return;
    }
    choose_moves(w, r, j + 1);
    if (take_move(w, r, w.step->back_slot[j], w.step->slot)) choose_moves(w, r, j + 1);
}

static void expand(step_work& w, const entry& e)
{
    record r;
    for (int i = 0; i < MAX_WIDTH; ++i) r.slot[i] = static_cast<std::uint8_t>(e.key >> (4 * i) & 15);
    w.count = e.count;
    choose_moves(w, r, 0);
}

// ---- Steps over all threads. Every thread runs the same control flow; what
// they must agree on is decided at their meetings.

// This thread's inbox from all threads into its table, all of it even past
// the budget: its records are taken out of the layer already. The table
// slots are fetched a few records ahead, the table being far larger than the
// caches.
static void merge_inbox(int t)
{
    constexpr std::size_t AHEAD = 12;
    worker& self = run->workers[t];
    for (worker& from : run->workers) {
        std::vector<entry>& box = from.outbox[t];
        const std::size_t n = box.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!table_make_room(self.table)) self.overflow = true;
            if (i + AHEAD < n)
                __builtin_prefetch(&self.table.slots[mix(box[i + AHEAD].key) & (self.table.capacity - 1)], 1);
            table_put(self.table, box[i].key, mix(box[i].key), box[i].count);
        }
        box.clear();
    }
}

// The records expanded so far, taken from the end of the layer, given back.
static void shrink_layer(shard_layer& in, std::size_t kept)
{
    if (kept == in.size) return;
    const std::size_t before = layer_bytes(in);
    in.size = kept;
    entry* items = static_cast<entry*>(std::realloc(in.items, layer_bytes(in)));
    if (!items) return;  // kept in the larger block
    in.items = items;
    give_memory(before - layer_bytes(in));
}

// Takes this thread's share of the layer in front of step s into its share
// of the next layer. STEP_PARTLY when the budget ran out: `in` then holds the
// records not yet expanded and `out` what the others made.
enum step_outcome { STEP_DONE, STEP_PARTLY, STEP_ABORTED };

static step_outcome run_step(int t, int s, shard_layer& in, shard_layer& out)
{
    worker& self = run->workers[t];
    self.rounds = (in.size + BLOCK - 1) / BLOCK;
    self.layer_size = in.size;
    self.overflow = false;
    self.step_finished = 0;
    meet();
    const std::size_t rounds = run->rounds_needed;
    const std::size_t first_capacity = std::bit_ceil(std::max<std::size_t>(1024, in.size + in.size / 2));
    if (!table_open(self.table, first_capacity)) self.overflow = true;
    step_work w{&run->plan.step[s], &self, 0};
    std::size_t left = in.size, shrunk = in.size;
    bool stopped = rounds == 0;
    for (std::size_t round = 0; round < rounds && !stopped; ++round) {
        const std::size_t end = left, begin = left > BLOCK ? left - BLOCK : 0;
        for (std::size_t i = begin; i < end; ++i) expand(w, in.items[i]);
        left = begin;
        self.layer_size = left;
        if (shrunk - left >= SHRINK) {
            shrink_layer(in, left);
            shrunk = left;
        }
        if (run->thread_count > 1) meet();
        merge_inbox(t);
        meet();
        stopped = run->stop_step;
    }
    if (rounds == 0) meet();
    shrink_layer(in, left);
    self.finished += self.step_finished;
    if (run->aborted) {
        table_close(self.table);
        return STEP_ABORTED;
    }
    out = table_to_layer(self.table);
    if (stopped && run->layer_total) return STEP_PARTLY;  // records left on some thread
    if (t == 0 && run->publish_progress)
        progress_count_edge.store(run->plan.step[s].edges_before + run->plan.step[s].back_count, std::memory_order_relaxed);
    return STEP_DONE;
}

// Takes this thread's share of a layer from step `first` to the end. When a
// step runs out of memory, what it made so far is taken on to the end first,
// and the step then goes on with the rest: the counts add up because every
// record's paths are counted apart from all others'.
static void run_steps(int t, int first, shard_layer in)
{
    for (int s = first; s < run->plan.steps;) {
        shard_layer out{nullptr, 0};
        const step_outcome outcome = run_step(t, s, in, out);
        if (outcome == STEP_ABORTED) break;
        if (outcome == STEP_PARTLY) {
            if (t == 0) ++path_count_parts_made;
            run_steps(t, s + 1, out);
            if (run->aborted) break;
            continue;
        }
        layer_free(in);
        in = out;
        ++s;
    }
    layer_free(in);
}

// Runs the plan on all threads; the completed paths with the knight's field
// at one end.
static std::uint64_t run_plan(bool tours)
{
    const int size = run->plan.steps;
    run->tours_only = tours;
    run->publish_progress = size >= path_count_progress_fields;
    run->thread_count = size >= path_count_thread_fields && !counting_alone ? std::max(1, path_count_threads) : 1;
    run->aborted = false;
    path_count_parts_made = 0;
    run->memory_held = 0;
    run->memory_peak = 0;
    run->workers.assign(static_cast<std::size_t>(run->thread_count), worker{});
    for (worker& w : run->workers) w.outbox.resize(static_cast<std::size_t>(run->thread_count));
    if (run->publish_progress) {
        progress_count_edge.store(0, std::memory_order_relaxed);
        progress_count_edges.store(run->plan.edges, std::memory_order_relaxed);
    }
    std::barrier<void (*)() noexcept> barrier(run->thread_count, decide);
    run->meeting = &barrier;
    // The first layer: the one record with nothing chosen, on thread 0.
    std::vector<shard_layer> first(static_cast<std::size_t>(run->thread_count), shard_layer{nullptr, 0});
    for (shard_layer& layer : first) {
        take_memory(sizeof(entry));
        layer.items = static_cast<entry*>(std::malloc(sizeof(entry)));
    }
    first[0].items[0] = {0, 1};
    first[0].size = 1;
    std::vector<std::thread> helpers;
    for (int t = 1; t < run->thread_count; ++t)
        helpers.emplace_back([count = run, t, layer = first[t]] {
            run = count;
            run_steps(t, 0, layer);
        });
    run_steps(0, 0, first[0]);
    for (std::thread& h : helpers) h.join();
    run->meeting = nullptr;
    std::uint64_t total = 0;
    for (const worker& w : run->workers) total += w.finished;
    run->workers.clear();
    path_count_peak_memory = static_cast<std::size_t>(run->memory_peak.load());
    if (run->publish_progress) {
        progress_count_edge.store(0, std::memory_order_relaxed);
        progress_count_edges.store(0, std::memory_order_relaxed);
    }
    return total;
}

// The completed paths from `start` through `fields` (which hold it) with the
// knight's field at one end.
static std::uint64_t count_paths(int start, std::uint64_t fields, bool tours)
{
    const int size = std::popcount(fields);
    begin_run();
    make_plan(run->plan, start, fields, size >= path_count_thread_fields && !counting_alone ? 4000 : 300);
    return run_plan(tours);
}

std::uint64_t count_paths_in_order(int start, const std::int8_t* order, int count, bool tours)
{
    begin_run();
    make_plan_in_order(run->plan, start, order, count);
    if (run->plan.width > MAX_WIDTH) return PATH_COUNT_TOO_WIDE;
    return run_plan(tours);
}

// The fields of `region` connected to `field` by knight's moves inside it,
// the field included.
static std::uint64_t connected_part(int field, std::uint64_t region)
{
    return connected_fields(bit_of(field), region, region);
}

std::uint64_t count_courses_exact(int field, std::uint64_t free)
{
    const std::uint64_t part = connected_part(field, free);
    if (part == (std::uint64_t{1} << field)) return 1;
    return 1 + count_paths(field, part, false);
}

std::uint64_t count_tours_exact(int field, std::uint64_t free)
{
    if (!free) return 1;
    const std::uint64_t all = free | std::uint64_t{1} << field;
    if (connected_part(field, free) != all) return 0;
    return count_paths(field, all, true);
}

std::uint64_t count_courses_exact_alone(int field, std::uint64_t free)
{
    counting_alone = true;
    const std::uint64_t count = count_courses_exact(field, free);
    counting_alone = false;
    return count;
}
