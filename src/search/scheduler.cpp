#include "search/scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "platform/cores.h"
#include "platform/signal_hold.h"
#include "progress/progress.h"
#include "search/tour_possible.h"
#include "search_stop/search_stop.h"

static int thread_setting = 0;
static int split_setting = DEFAULT_SPLIT_DEPTH;
static bool always_hand_away = false;

int search_threads() { return thread_setting > 0 ? thread_setting : usable_cores(); }

// The counts inside the search take as many threads as the search.
void set_search_threads(int threads)
{
    thread_setting = threads;
    frontier_count_threads = search_threads();
}
int split_depth() { return split_setting; }
void set_split_depth(int depth) { split_setting = std::clamp(depth, 2, FIELD_COUNT); }
void set_always_hand_away(bool always) { always_hand_away = always; }

// A tour as a worker found it: steps counted from the start of its task.
using found_tour = settled_tour;

struct work_task;

// Later moves of one call, handed away while the task walked below an
// earlier one. In depth-first order they come once the task's steps reach
// `mark`: when that call has done its own moves.
static constexpr std::uint64_t NO_MARK = ~std::uint64_t{0};

struct handed_piece {
    std::unique_ptr<work_task> piece;
    std::uint64_t mark;
};

// A part of the tree in depth-first order: a whole call below the split
// depth, a subtree to count, or the later moves of a call (a piece).
struct work_task {
    // What to search.
    field_set free;
    std::int8_t course[FIELD_COUNT + 1];
    int depth;
    int first_move;  // a piece's first move; -1 for a whole call
    // No tour below: the subtree is counted, not walked. Atomic since a
    // worker's look along the ring may read an item the walker refills.
    std::atomic<bool> counted;
    std::uint64_t order;  // the ring item it belongs to
    // Pieces: the move taken at each call from the search's start down to
    // the piece's, then its first move; in depth-first order these sort as
    // words do.
    std::int8_t path[FIELD_COUNT + 1];
    int path_length;
    std::uint64_t steps_before;  // ring items: the walker's steps since the item before
    // Set by the merger as it comes to the task: its settled steps then, and
    // the tours still wanted (0 until then).
    std::atomic<std::uint64_t> front_base;
    std::atomic<std::int64_t> front_tours;
    std::atomic<std::uint64_t> live;  // its own steps so far, as its worker last showed them
    // What was found, final once done is set.
    std::uint64_t steps;
    std::vector<handed_piece> handed;
    std::atomic<bool> done;
    memory_shortage shortage;  // one that ended its walk, final once done is set
    std::atomic<std::size_t> tour_count;
    std::mutex tours_lock;
    std::vector<found_tour> tours;
};

// Ring items in the walker's order: it refills a slot once its item is merged.
static std::unique_ptr<work_task[]> ring;

static std::atomic<std::uint64_t> produced;  // ring items the walker has handed out
static std::atomic<std::uint64_t> claimed;   // ring items the workers have taken
static std::atomic<std::uint64_t> merged;    // ring items the merger is done with
static std::atomic<bool> walker_finished;
static std::uint64_t walker_tail_steps;  // the walker's steps after its last item
static course_walk walker_end;           // the walker's state once it is done

// Pieces waiting for a worker, the earliest in depth-first order first, and
// every piece made in this search, freed at its end.
static std::mutex pieces_lock;
static std::vector<work_task*> waiting_pieces;
static std::atomic<int> waiting_piece_count;
static int start_depth;  // the depth the whole search starts from

// A thread with nothing to do sleeps at a wake point until what it waits
// for comes: whoever brings it changes the state first, then moves the
// epoch on and wakes a sleeper if there is one. A sleeper reads the epoch
// before its last look at the state, so a change after that look wakes it
// (all seq_cst: the waker's epoch change and the sleeper's count order both
// ways).
struct wake_point {
    std::atomic<std::uint32_t> epoch{0};
    std::atomic<int> sleepers{0};
};

static wake_point work_wake;    // workers: an item, a piece, room ahead of the merger, the stop
static wake_point merger_wake;  // the merger: an item, a tour or a task done of its task, the stop
static wake_point walker_wake;  // the walker: room in the ring, the stop

static void wake_one(wake_point& point)
{
    point.epoch.fetch_add(1);
    if (point.sleepers.load() > 0) point.epoch.notify_one();
}

static void wake_all(wake_point& point)
{
    point.epoch.fetch_add(1);
    if (point.sleepers.load() > 0) point.epoch.notify_all();
}

// `ready` is asked until it says yes, and never again after: it may take
// what it waits for.
template <typename ready_test>
static void sleep_until(wake_point& point, ready_test ready)
{
    while (!ready()) {
        point.sleepers.fetch_add(1);
        const std::uint32_t epoch = point.epoch.load();
        const bool came = ready();
        if (!came) point.epoch.wait(epoch);
        point.sleepers.fetch_sub(1);
        if (came) return;
    }
}

// The workers that wait for work.
static int idle_workers() { return work_wake.sleepers.load(std::memory_order_relaxed); }

// The task the merger waits on: only its worker wakes it.
static std::atomic<work_task*> merger_task{nullptr};

static void wake_merger_for(work_task* task)
{
    if (merger_task.load() == task) wake_one(merger_wake);
}

static std::int64_t tours_wanted_per_task;

// The ring item the merger has come to, NO_ITEM outside a search.
static constexpr std::uint64_t NO_ITEM = ~std::uint64_t{0};
static std::atomic<std::uint64_t> front_item{NO_ITEM};

// A counted ring item, while the items from the merger's one up to it are
// all counted too: none of them holds a tour, so everything counted in them
// so far is in the totals (the walker's steps between them and their pieces
// left out). A slot is filled again only with the item RING_SIZE on.
static void show_counted_run(const work_task& task, std::uint64_t steps)
{
    const std::uint64_t first = front_item.load(std::memory_order_acquire);
    if (first == NO_ITEM || first >= task.order || task.order - first > FRONT_RUN_ITEMS) return;
    const work_task& front = ring[first % RING_SIZE];
    std::uint64_t sum = front.front_base.load(std::memory_order_relaxed) + steps;
    for (std::uint64_t i = first; i < task.order; ++i) {
        const work_task& before = ring[i % RING_SIZE];
        if (!before.counted.load(std::memory_order_relaxed)) return;
        sum += before.live.load(std::memory_order_relaxed);
    }
    // A look held up while the walker came that far may have read later items.
    if (produced.load(std::memory_order_acquire) >= first + RING_SIZE) return;
    raise_figure(progress_steps_live, sum);
}

// The steps a task has counted so far, shown while it is the one the merger
// waits on: then every step before it is settled, and until it finds the
// tours still wanted, every step of its own so far is in the totals too (the
// pieces it hands away come later, and its own steps after them are those
// of leaving the calls that the totals count as open). Work further on may
// come after the last tour wanted and is left out, but for counted items
// right after a counted one.
static void show_front(work_task& task, std::uint64_t steps)
{
    task.live.store(steps, std::memory_order_relaxed);
    if (merger_task.load() != &task) {
        if (task.counted && task.path_length == 0) show_counted_run(task, steps);
        return;
    }
    const std::int64_t tours_wanted = task.front_tours.load(std::memory_order_acquire);
    if (static_cast<std::int64_t>(task.tour_count.load(std::memory_order_relaxed)) >= tours_wanted) return;
    raise_figure(progress_steps_live, task.front_base.load(std::memory_order_relaxed) + steps);
}

// For the counts that a task makes, as they tell how far they have come.
static void show_task_steps(void* task, std::uint64_t steps) { show_front(*static_cast<work_task*>(task), steps); }

static void clear_results(work_task& task)
{
    task.steps = 0;
    task.handed.clear();
    task.tours.clear();
    task.tour_count.store(0, std::memory_order_relaxed);
    task.done.store(false, std::memory_order_relaxed);
    task.shortage = memory_shortage{};
    task.front_tours.store(0, std::memory_order_relaxed);
    task.live.store(0, std::memory_order_relaxed);
}

// The walker.

static std::uint64_t next_item;
static std::uint64_t steps_at_last_item;

static bool ring_has_room() { return next_item - merged.load(std::memory_order_acquire) < RING_SIZE; }

static void hand_out(course_walk& walk, int depth, bool counted)
{
    sleep_until(walker_wake, [] { return ring_has_room() || search_stopped.load(); });
    if (search_stopped.load(std::memory_order_relaxed)) return;
    work_task& item = ring[next_item % RING_SIZE];
    item.free = walk.free;
    std::memcpy(item.course, walk.course, sizeof item.course);
    item.depth = depth;
    item.first_move = -1;
    item.counted = counted;
    item.order = next_item;
    item.path_length = 0;
    item.steps_before = walk.steps - steps_at_last_item;
    steps_at_last_item = walk.steps;
    clear_results(item);
    produced.store(++next_item, std::memory_order_release);
    wake_one(work_wake);
    wake_one(merger_wake);
}

// walk_course above the split depth, handing out what lies below it.
static void walk_to_split(course_walk& walk, int depth)
{
    if (search_stopped.load(std::memory_order_relaxed)) walk.tours_left = 0;
    if (walk.tours_left == 0) return;
    ++walk.steps;
    const int field = walk.course[depth];
    const move_list& moves = MOVES[field];
    for (int m = 0; m < moves.count; ++m) {
        const int target = moves.target[m];
        if (!(walk.free & bit_of(target))) continue;
        walk.free &= ~bit_of(target);
        walk.course[depth + 1] = static_cast<std::int8_t>(target);
        if (walk.tours_left == 0) continue;
        const bool counted = no_tour_below(target, walk.free, WALKER_LOOK_EXTRA_FIELDS);
        if (count_fell_short()) {
            // Nothing from here on is handed out; the merger stops here.
            walk.tours_left = 0;
            walk.free |= bit_of(target);
            walk.course[depth + 1] = IDLE_FIELD;
            continue;
        }
        if (!counted && depth + 1 < split_setting) {
            walk_to_split(walk, depth + 1);
        } else {
            hand_out(walk, depth + 1, counted);
            walk.free |= bit_of(target);
            walk.course[depth + 1] = IDLE_FIELD;
        }
    }
    walk.free |= bit_of(field);
    walk.course[depth] = IDLE_FIELD;
    ++walk.steps;
}

// A shortage of the walker's own looks, after its last item.
static memory_shortage walker_shortage;

static void run_walker(course_walk walk, int depth)
{
    keep_shortages_in(&walker_shortage);
    walk_to_split(walk, depth);
    keep_shortages_in(nullptr);
    walker_tail_steps = walk.steps - steps_at_last_item;
    walker_end = walk;
    walker_finished.store(true, std::memory_order_release);
    wake_one(merger_wake);
}

// The workers.

// Test knob: the tour with this course cannot be kept, as if the system
// refused its memory.
static std::int8_t unkept_course[FIELD_COUNT + 1];
static bool some_tour_unkept = false;

void set_unkept_tour(const std::int8_t* course)
{
    some_tour_unkept = course != nullptr;
    if (course) std::memcpy(unkept_course, course, sizeof unkept_course);
}

static void record_tour(course_walk& walk)
{
    work_task& task = *static_cast<work_task*>(walk.owner);
    found_tour tour;
    std::memcpy(tour.course, walk.course, sizeof tour.course);
    tour.steps = walk.steps;
    try {
        if (some_tour_unkept && std::memcmp(tour.course, unkept_course, sizeof unkept_course) == 0)
            throw std::bad_alloc();
        std::lock_guard<std::mutex> hold(task.tours_lock);
        task.tours.push_back(tour);
    } catch (const std::bad_alloc&) {
        // A tour that cannot be kept would be a tour lost: the run ends
        // saying why instead, once the merger comes to it.
        frontier_count_not_started(sizeof tour);
        walk.tours_left = 0;
        return;
    }
    task.tour_count.fetch_add(1, std::memory_order_release);
    wake_merger_for(&task);
}

// Whether the call at `depth` has later moves to free fields, given the
// fields that will be free again when it gets to them.
static bool has_later_moves(const course_walk& walk, int depth, field_set free_then)
{
    const move_list& moves = MOVES[walk.course[depth]];
    for (int m = walk.move[depth] + 1; m < walk.end_move[depth]; ++m)
        if (free_then & bit_of(moves.target[m])) return true;
    return false;
}

static bool later_in_order(const work_task* a, const work_task* b)
{
    if (a->order != b->order) return a->order > b->order;
    return std::lexicographical_compare(b->path, b->path + b->path_length, a->path, a->path + a->path_length);
}

// Which of the field's moves goes to `target`, one of them.
static int move_to(int field, int target)
{
    const move_list& moves = MOVES[field];
    int m = 0;
    while (m < moves.count && moves.target[m] != target) ++m;
    assert(m < moves.count && "a course entry follows from the one before by a knight's move");
    return m;
}

// Room for `pieces` more handed pieces, or false when the system refuses it:
// then nothing is handed away and the task does that work itself. The room
// in the waiting list is kept for this task until its pieces are in
// (reserved_pieces): another worker's room made meanwhile comes on top.
static std::size_t reserved_pieces = 0;  // under pieces_lock

static bool room_to_hand_away(work_task& task, std::size_t pieces)
{
    try {
        task.handed.reserve(task.handed.size() + pieces);
        std::lock_guard<std::mutex> hold(pieces_lock);
        waiting_pieces.reserve(waiting_pieces.size() + reserved_pieces + pieces);
        reserved_pieces += pieces;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The task that hands a piece away owns it until the merger is done with it.
// Only with room made for it first (room_to_hand_away).
static void hand_away(work_task& task, std::unique_ptr<work_task> piece, std::uint64_t mark)
{
    work_task* waiting = piece.get();
    task.handed.push_back({std::move(piece), mark});
    std::lock_guard<std::mutex> hold(pieces_lock);
    assert(reserved_pieces > 0 && waiting_pieces.size() < waiting_pieces.capacity() && "room was made first");
    --reserved_pieces;
    waiting_pieces.push_back(waiting);
    std::push_heap(waiting_pieces.begin(), waiting_pieces.end(), later_in_order);
    waiting_piece_count.fetch_add(1, std::memory_order_relaxed);
    wake_one(work_wake);
}

// While other workers wait, the earliest call of this walk with later moves
// hands them away as a piece: they come last in this walk's order, so the
// piece is the largest part that can go.
static void maybe_hand_away(course_walk& walk, int depth)
{
    work_task& task = *static_cast<work_task*>(walk.owner);
    show_front(task, walk.steps);
    const int waiting = waiting_piece_count.load(std::memory_order_relaxed);
    if (waiting >= MOST_WAITING_PIECES) return;
    if (!always_hand_away && idle_workers() <= waiting) return;
    field_set free_then = walk.free;  // the fields of deeper calls are freed by then
    for (int d = depth; d > task.depth; --d) free_then |= bit_of(walk.course[d]);
    int from = task.depth;
    for (; from < depth; ++from) {
        if (has_later_moves(walk, from, free_then)) break;
        free_then &= ~bit_of(walk.course[from + 1]);
    }
    if (from == depth) return;
    std::unique_ptr<work_task> piece(new (std::nothrow) work_task());
    if (!piece || !room_to_hand_away(task, 1)) return;
    piece->free = free_then;
    std::memcpy(piece->course, walk.course, sizeof piece->course);
    for (int d = from + 1; d <= FIELD_COUNT; ++d) piece->course[d] = IDLE_FIELD;
    piece->depth = from;
    piece->first_move = walk.move[from] + 1;
    piece->counted = false;
    piece->order = task.order;
    piece->path_length = 0;
    for (int d = start_depth; d < from; ++d)
        piece->path[piece->path_length++] = static_cast<std::int8_t>(move_to(walk.course[d], walk.course[d + 1]));
    piece->path[piece->path_length++] = static_cast<std::int8_t>(piece->first_move);
    clear_results(*piece);
    walk.end_move[from] = static_cast<std::int8_t>(walk.move[from] + 1);
    hand_away(task, std::move(piece), NO_MARK);
}

// The calls that handed moves away finish in the reverse order of handing.
static void mark_handed_away(course_walk& walk, int)
{
    work_task& task = *static_cast<work_task*>(walk.owner);
    for (auto it = task.handed.rbegin(); it != task.handed.rend(); ++it)
        if (it->mark == NO_MARK) {
            it->mark = walk.steps;
            return;
        }
}

// A large subtree without a tour that the memoised counter would count is
// shared out, while few pieces wait, as the subtrees of the knight's moves,
// each counted apart: a count is a sum, in any order. The exact counter
// takes a subtree whole, and faster than its parts.

static int share_from = SHARE_COUNT_FIELDS;
void set_share_count_fields(int fields) { share_from = fields > 0 ? fields : SHARE_COUNT_FIELDS; }

static bool share_count(const work_task& task)
{
    const int free = field_count(task.free);
    if (free >= exact_count_fields()) return false;
    return free >= share_from && waiting_piece_count.load(std::memory_order_relaxed) < MOST_WAITING_PIECES;
}

// The knight's own call counts two steps; each move's subtree is a piece,
// with no steps of this task between them. False, with nothing handed away,
// when the system refuses the memory for the pieces.
static bool share_out_count(work_task& task)
{
    const int field = task.course[task.depth];
    field_set next = MOVES[field].targets & task.free;
    std::unique_ptr<work_task> pieces[MOVE_COUNT];
    const int piece_count = std::popcount(next);
    for (int i = 0; i < piece_count; ++i) {
        pieces[i].reset(new (std::nothrow) work_task());
        if (!pieces[i]) return false;
    }
    if (!room_to_hand_away(task, static_cast<std::size_t>(piece_count))) return false;
    for (std::int8_t move = 0; next; ++move) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        std::unique_ptr<work_task> piece = std::move(pieces[move]);
        piece->free = task.free & ~bit_of(target);
        std::memcpy(piece->course, task.course, sizeof piece->course);
        piece->depth = task.depth + 1;
        piece->course[piece->depth] = static_cast<std::int8_t>(target);
        piece->first_move = -1;
        piece->counted = true;
        piece->order = task.order;
        // Below the task's own place: the pieces of one count are taken
        // depth first, so few of them wait at a time.
        std::memcpy(piece->path, task.path, sizeof piece->path);
        piece->path_length = std::min(task.path_length, FIELD_COUNT) + 1;
        piece->path[piece->path_length - 1] = move;
        clear_results(*piece);
        hand_away(task, std::move(piece), 0);
    }
    task.steps = 2;
    return true;
}

static void search_task(work_task& task)
{
    show_live_steps_with(show_task_steps, &task);
    keep_shortages_in(&task.shortage);
    if (task.counted) {
        if (!share_count(task) || !share_out_count(task))
            task.steps = counted_steps(task.course[task.depth], task.free);
        show_front(task, task.steps);
    } else {
        course_walk walk;
        walk.free = task.free;
        std::memcpy(walk.course, task.course, sizeof walk.course);
        walk.steps = 0;
        walk.tours_left = tours_wanted_per_task;
        walk.on_tour = record_tour;
        walk.owner = &task;
        walk.polls_left = POLL_CALLS;
        walk.on_poll = maybe_hand_away;
        walk.on_handed_away = mark_handed_away;
        if (task.first_move < 0) walk_course(walk, task.depth);
        else walk_later_moves(walk, task.depth, task.first_move);
        task.steps = walk.steps;
        show_front(task, walk.steps);
    }
    keep_shortages_in(nullptr);
    show_live_steps_with(nullptr, nullptr);
    task.done.store(true);
    wake_merger_for(&task);
}

static work_task* take_piece()
{
    if (waiting_piece_count.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> hold(pieces_lock);
    if (waiting_pieces.empty()) return nullptr;
    std::pop_heap(waiting_pieces.begin(), waiting_pieces.end(), later_in_order);
    work_task* piece = waiting_pieces.back();
    waiting_pieces.pop_back();
    waiting_piece_count.fetch_sub(1, std::memory_order_relaxed);
    return piece;
}

// Workers keep close to the merger (ITEMS_AHEAD): an item far ahead is
// wasted work if a tour before it ends the search, and a worker left
// waiting makes the busy ones hand work away instead.

static work_task* take_item()
{
    std::uint64_t index = claimed.load();
    while (index < produced.load(std::memory_order_acquire) &&
           index < merged.load(std::memory_order_relaxed) + ITEMS_AHEAD)
        if (claimed.compare_exchange_weak(index, index + 1)) return &ring[index % RING_SIZE];
    return nullptr;
}

// Pieces first: they belong to items already taken, so they come earlier.
static void run_worker()
{
    for (;;) {
        work_task* task = nullptr;
        sleep_until(work_wake, [&] { return search_stopped.load() || (task = take_piece()) || (task = take_item()); });
        if (!task) return;
        search_task(*task);
    }
}

// The merger, on the calling thread.

// Tours settled and not yet reported: they go out together when the merger
// is to wait, when there are REPORT_BATCH_TOURS of them, and at the end.
static settled_tour batch[REPORT_BATCH_TOURS];
static int batch_count = 0;
static tour_report batch_report = nullptr;

static void report_batch()
{
    if (batch_count == 0) return;
    batch_report(batch, batch_count);
    batch_count = 0;
}

static int batch_tours = REPORT_BATCH_TOURS;
static long hold_ms = REPORT_HOLD_MS;

void set_report_batch(int tours, long hold)
{
    batch_tours = tours > 0 ? std::min(tours, REPORT_BATCH_TOURS) : REPORT_BATCH_TOURS;
    hold_ms = hold > 0 ? hold : REPORT_HOLD_MS;
}
int report_batch_tours() { return batch_tours; }
long report_hold_ms() { return hold_ms; }

static void settle_tour(const found_tour& tour, std::uint64_t steps)
{
    settled_tour& settled = batch[batch_count++];
    std::memcpy(settled.course, tour.course, sizeof settled.course);
    settled.steps = steps;
    if (batch_count == batch_tours) report_batch();
}

// The merger sleeps only with every settled tour reported.
template <typename ready_test>
static void merger_wait(ready_test ready)
{
    if (ready()) return;
    report_batch();
    sleep_until(merger_wake, ready);
}

// Waits until ring item `index` is handed out; false when the walker is
// done without it, or the search was stopped from outside.
static bool wait_for_item(std::uint64_t index)
{
    merger_wait([&] {
        return produced.load(std::memory_order_acquire) > index || walker_finished.load() || search_stopped.load();
    });
    return produced.load(std::memory_order_acquire) > index && !search_stopped.load();
}

// The state that the plain recursion leaves when the last tour wanted has
// been reported: every call still open, from the tour's last entry back to
// `depth`, goes on with its remaining moves, each taking a free target whose
// call returns at once, then frees its own field.
static void unwind_after_last_tour(course_walk& walk, const found_tour& tour, int depth)
{
    std::memcpy(walk.course, tour.course, sizeof walk.course);
    walk.free = 0;  // a tour has taken every field
    for (int d = FIELD_COUNT; d >= depth; --d) {
        const int field = tour.course[d];
        const move_list& moves = MOVES[field];
        int m =
            d < FIELD_COUNT ? move_to(field, tour.course[d + 1]) + 1 : 0;  // after the move whose call made the tour
        for (; m < moves.count; ++m) {
            const int target = moves.target[m];
            if (!(walk.free & bit_of(target))) continue;
            walk.free &= ~bit_of(target);
            walk.course[d + 1] = static_cast<std::int8_t>(target);
        }
        walk.free |= bit_of(field);
        walk.course[d] = IDLE_FIELD;
    }
}

// Test knob: thread starts from this one on are refused, as a system out of
// threads would refuse them, or one out of memory for their state.
static int refused_from = -1;
static bool refused_as_bad_alloc = false;
void set_refused_threads(int from, bool as_bad_alloc)
{
    refused_from = from;
    refused_as_bad_alloc = as_bad_alloc;
}

static std::thread start_thread(int index, void (*run)(course_walk, int), const course_walk& walk, int depth)
{
    if (refused_from >= 0 && index >= refused_from) {
        if (refused_as_bad_alloc) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return run ? std::thread(run, walk, depth) : std::thread(run_worker);
}

static bool stopped_from_outside = false;

static void stop_threads(std::thread& walker, std::vector<std::thread>& workers)
{
    stopped_from_outside = search_stopped.exchange(true);
    wake_all(work_wake);
    wake_all(walker_wake);
    walker.join();
    for (std::thread& worker : workers) worker.join();
    search_stopped = stopped_from_outside;
    merger_task = nullptr;
    front_item = NO_ITEM;
    waiting_pieces.clear();
    waiting_piece_count = 0;
    reserved_pieces = 0;
    for (std::uint64_t i = 0; i < RING_SIZE; ++i) ring[i].handed.clear();
}

// The walker and up to one worker a core; false, with every thread ended
// again, when the walker or not even one worker could start.
static bool start_threads(const course_walk& walk, int depth, std::thread& walker, std::vector<std::thread>& workers)
{
    if (!ring) {
        try {
            ring = std::make_unique<work_task[]>(RING_SIZE);
        } catch (const std::bad_alloc&) {
            return false;  // no room for the ring: the walk stays on the calling thread
        }
    }
    produced = 0;
    claimed = 0;
    merged = 0;
    walker_finished = false;
    walker_shortage = memory_shortage{};
    next_item = 0;
    steps_at_last_item = walk.steps;
    tours_wanted_per_task = walk.tours_left;
    start_depth = depth;
    raise_figure(progress_steps_live, walk.steps);
    const int threads = search_threads();  // the cores, asked of the system once
    // Room for every worker first: a thread started could then never be
    // lost to a failed growth while it still runs.
    try {
        workers.reserve(static_cast<std::size_t>(threads));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Started under the hold, the threads keep the ending signals held for
    // good: a signal then reaches only this thread, never in the middle of a
    // results piece.
    hold_ending_signals();
    try {
        walker = start_thread(0, run_walker, walk, depth);
        for (int i = 1; i <= threads; ++i) workers.push_back(start_thread(i, nullptr, walk, depth));
    } catch (const std::system_error&) {
        // As many as the system gives.
    } catch (const std::bad_alloc&) {
        // A thread's own state, or the list's room, refused: the same.
    }
    release_ending_signals();
    if (!workers.empty()) return true;
    if (walker.joinable()) stop_threads(walker, workers);
    return false;
}

// The merger's result: where the merge ended.
enum class merge_end { merged, cut, stopped, short_of_memory };

// The shortage the merger came to.
static memory_shortage merged_shortage;

// Reports the task's tours as they come, then those of the pieces it handed
// away, in depth-first order, adding up the steps; `cut` once the last tour
// wanted is settled, with `last` that tour and `steps` its step count.
static merge_end merge_task(work_task& task, course_walk& walk, std::uint64_t& steps, found_tour& last)
{
    const std::uint64_t base = steps;
    std::size_t taken = 0;
    raise_figure(progress_steps_live, base);
    task.front_base.store(base, std::memory_order_relaxed);
    task.front_tours.store(walk.tours_left, std::memory_order_release);
    if (task.path_length == 0) front_item.store(task.order, std::memory_order_release);
    merger_task = &task;
    for (;;) {
        const bool done = task.done.load();
        const std::size_t found = task.tour_count.load(std::memory_order_acquire);
        for (; taken < found; ++taken) {
            {
                std::lock_guard<std::mutex> hold(task.tours_lock);
                last = task.tours[taken];
            }
            assert(base + last.steps >= steps && "a tour's steps are those before it in depth-first order");
            settle_tour(last, base + last.steps);
            if (--walk.tours_left == 0) {
                steps = base + last.steps;
                return merge_end::cut;
            }
        }
        if (done) break;
        merger_wait([&] { return task.done.load() || task.tour_count.load() > taken || search_stopped.load(); });
        if (search_stopped.load() && !task.done.load()) return merge_end::stopped;
    }
    assert(task.tours.size() == taken && "every tour of a task done is settled");
    // Its tours so far come before the shortage; its pieces after it.
    if (task.shortage.short_of_memory) {
        merged_shortage = task.shortage;
        return merge_end::short_of_memory;
    }
    // The piece handed away last holds the earliest moves.
    std::uint64_t counted = 0;
    for (auto it = task.handed.rbegin(); it != task.handed.rend(); ++it) {
        assert(it->mark >= counted && it->mark <= task.steps && "pieces come in the order of their marks");
        steps += it->mark - counted;
        counted = it->mark;
        const merge_end end = merge_task(*it->piece, walk, steps, last);
        if (end != merge_end::merged) return end;
        it->piece.reset();
    }
    steps += task.steps - counted;
    return merge_end::merged;
}

bool parallel_walk(course_walk& walk, int depth, tour_report report)
{
    if (search_threads() < 2 || depth + 1 >= split_setting) return false;
    std::thread walker;
    std::vector<std::thread> workers;
    if (!start_threads(walk, depth, walker, workers)) return false;
    batch_report = report;
    merged_shortage = memory_shortage{};
    std::uint64_t steps = walk.steps;
    found_tour last{};
    merge_end end = merge_end::merged;
    for (std::uint64_t index = 0; wait_for_item(index); ++index) {
        work_task& item = ring[index % RING_SIZE];
        steps += item.steps_before;
        end = merge_task(item, walk, steps, last);
        if (end != merge_end::merged) break;  // its worker may still be at it: the slot stays taken
        merged.store(index + 1, std::memory_order_release);
        wake_one(walker_wake);
        wake_one(work_wake);
        progress_steps.store(steps, std::memory_order_relaxed);
    }
    report_batch();
    const bool cut = end == merge_end::cut;
    stop_threads(walker, workers);
    // The walker's own, once it has ended: after every item it handed out.
    if (end == merge_end::merged && !search_stopped.load() && walker_shortage.short_of_memory)
        merged_shortage = walker_shortage;
    // Every tour before it is reported: now the run ends saying why.
    if (merged_shortage.short_of_memory) raise_memory_shortage(merged_shortage);
    if (cut) {
        unwind_after_last_tour(walk, last, depth);
        walk.steps = steps + static_cast<std::uint64_t>(FIELD_COUNT - depth + 1);  // each open call leaves its field
    } else {
        walk.free = walker_end.free;
        std::memcpy(walk.course, walker_end.course, sizeof walk.course);
        walk.steps = steps + walker_tail_steps;
    }
    return true;
}
