// What the scheduler's three parts share: the work items, the ring and
// the waiting pieces, the wake points, and the run state that the threads
// part sets up and clears. The merger (scheduler_merge.cpp) starts and
// stops the threads (scheduler.cpp), which run the walker and the workers
// (scheduler_hand_out.cpp).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frontier_count/frontier_count.h"
#include "platform/word_wait.h"
#include "search/settled_tour.h"
#include "search/walk.h"
#include "tuning/tuning.h"

// The depth of the work items' first entries (split_depth()).
inline int split_setting = DEFAULT_SPLIT_DEPTH;

// A tour as a worker found it: steps counted from the start of its task.
using found_tour = settled_tour;

struct work_task;

// Later moves of one call, handed away while the task walked below an
// earlier one. In depth-first order they come once the task's steps reach
// `mark`: when that call has done its own moves.
inline constexpr std::uint64_t NO_MARK = ~std::uint64_t{0};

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
inline std::unique_ptr<work_task[]> ring;

inline std::atomic<std::uint64_t> produced;  // ring items the walker has handed out
inline std::atomic<std::uint64_t> claimed;   // ring items the workers have taken
inline std::atomic<std::uint64_t> merged;    // ring items the merger is done with
inline std::atomic<bool> walker_finished;
inline std::uint64_t walker_tail_steps;  // the walker's steps after its last item
inline course_walk walker_end;           // the walker's state once it is done

// Pieces waiting for a worker, the earliest in depth-first order first, and
// every piece made in this search, freed at its end.
inline std::mutex pieces_lock;
inline std::vector<work_task*> waiting_pieces;
inline std::atomic<int> waiting_piece_count;
inline int start_depth;  // the depth the whole search starts from

// Room kept in waiting_pieces for pieces on their way (room_to_hand_away),
// under pieces_lock.
inline std::size_t reserved_pieces = 0;

// The task the merger waits on: only its worker wakes it.
inline std::atomic<work_task*> merger_task{nullptr};

inline std::int64_t tours_wanted_per_task;

// The ring item the merger has come to, NO_ITEM outside a search.
inline constexpr std::uint64_t NO_ITEM = ~std::uint64_t{0};
inline std::atomic<std::uint64_t> front_item{NO_ITEM};

// The walker's count of items handed out, and its steps at the last one.
inline std::uint64_t next_item;
inline std::uint64_t steps_at_last_item;

// A shortage of the walker's own looks, after its last item.
inline memory_shortage walker_shortage;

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

inline wake_point work_wake;    // workers: an item, a piece, room ahead of the merger, the stop
inline wake_point merger_wake;  // the merger: an item, a tour or a task done of its task, the stop
inline wake_point walker_wake;  // the walker: room in the ring, the stop

inline void wake_one(wake_point& point)
{
    point.epoch.fetch_add(1);
    if (point.sleepers.load() > 0) wake_one_sleeper(point.epoch);
}

inline void wake_all(wake_point& point)
{
    point.epoch.fetch_add(1);
    if (point.sleepers.load() > 0) wake_all_sleepers(point.epoch);
}

// `ready` is asked until it says yes, and never again after: it may take
// what it waits for.
template <typename ready_test>
void sleep_until(wake_point& point, ready_test ready)
{
    while (!ready()) {
        point.sleepers.fetch_add(1);
        const std::uint32_t epoch = point.epoch.load();
        const bool came = ready();
        if (!came) sleep_while_equal(point.epoch, epoch);
        point.sleepers.fetch_sub(1);
        if (came) return;
    }
}

// Which of the field's moves goes to `target`, one of them.
inline int move_to(int field, int target)
{
    const move_list& moves = MOVES[field];
    int m = 0;
    while (m < moves.count && moves.target[m] != target) ++m;
    assert(m < moves.count && "a course entry follows from the one before by a knight's move");
    return m;
}

// The walker, and the workers until the search stops (scheduler_hand_out.cpp).
void run_walker(course_walk walk, int depth);
void run_worker();

// The walker and up to one worker a core, and their end (scheduler.cpp).
bool start_threads(const course_walk& walk, int depth, std::thread& walker, std::vector<std::thread>& workers);
void stop_threads(std::thread& walker, std::vector<std::thread>& workers);
