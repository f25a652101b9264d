// The scheduler's hand-out: the walker fills the ring with work items down
// to the split depth; workers take items and pieces, search them, and hand
// later moves away as pieces while other workers wait.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "progress/progress.h"
#include "search/scheduler.h"
#include "search/scheduler_shared.h"
#include "search/tour_possible.h"
#include "search_stop/search_stop.h"

static bool always_hand_away = false;
void set_always_hand_away(bool always) { always_hand_away = always; }

// The workers that wait for work.
static int idle_workers() { return work_wake.sleepers.load(std::memory_order_relaxed); }

// Only the task's own worker wakes the merger that waits on it.
static void wake_merger_for(work_task* task)
{
    if (merger_task.load() == task) wake_one(merger_wake);
}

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

void run_walker(course_walk walk, int depth)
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

// Room for `pieces` more handed pieces, or false when the system refuses it:
// then nothing is handed away and the task does that work itself. The room
// in the waiting list is kept for this task until its pieces are in
// (reserved_pieces): another worker's room made meanwhile comes on top.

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
void run_worker()
{
    for (;;) {
        work_task* task = nullptr;
        sleep_until(work_wake, [&] { return search_stopped.load() || (task = take_piece()) || (task = take_item()); });
        if (!task) return;
        search_task(*task);
    }
}
