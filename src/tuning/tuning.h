// Every tuning threshold of the search and the counters in one table: what
// each decides and how its value was found. None of them changes a result:
// the tours, their order and every step count are the same for any value;
// they only move work between the walk, the two counters and the threads.
// Figures from search_bench (first tours, --signature) and
// frontier_count_bench, run side by side on a 15-core machine.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The walk (search/walk.cpp)

// A walk looks at its owner's needs (hand work away, publish its steps)
// every this many calls: rare enough to cost nothing measurable, often
// enough that an idle worker waits microseconds.
inline constexpr int POLL_CALLS = 64;

// Subtrees without a tour of this many free fields and more are counted by
// the frontier counter on the thread that meets them; below, by the
// memoised walk, which is faster there (break-even measured by
// frontier_count_bench states).
inline constexpr int DEFAULT_EXACT_COUNT_FIELDS = 34;
// From this many free fields on, such a count runs on all threads, one
// count at a time (each may take the counter's whole budget).
inline constexpr int DEFAULT_SHARED_EXACT_COUNT_FIELDS = 38;

// A large subtree that the quick test lets through is looked into from this
// many free fields on: a short look for a tour of DEFAULT_TOUR_LOOK_CALLS
// calls, then, where that finds none, an exact count of its tours. Set by
// search_bench --every-field (d2, e1 gained most).
inline constexpr int DEFAULT_TOUR_LOOK_FIELDS = 36;
inline constexpr long DEFAULT_TOUR_LOOK_CALLS = 100000;
// The walker that hands out work looks only from this many fields more: no
// work is handed out while it looks (search_bench --every-field).
inline constexpr int WALKER_LOOK_EXTRA_FIELDS = 2;

// ---- knight_move (search/search.cpp)

// A whole start field without a tour is counted by the frontier counter
// from this many free fields on (always, from a start field); the memoised
// walk is faster below (frontier_count_bench states).
inline constexpr int WHOLE_FIELD_FRONTIER_FIELDS = 30;

// ---- The scheduler (search/scheduler.cpp)

// The depth of the work items' first entries: deep enough for thousands of
// items, shallow enough that handing one out costs little beside its walk.
inline constexpr int DEFAULT_SPLIT_DEPTH = 20;
// Ring items the walker may hand out ahead of the merger.
inline constexpr std::uint64_t RING_SIZE = std::uint64_t{1} << 15;
// Workers take items at most this far ahead of the merger: an item far
// ahead is wasted if a tour before it ends the search (search_bench).
inline constexpr std::uint64_t ITEMS_AHEAD = 4096;
// A thread with nothing to do looks this many times for work (some tens of
// microseconds) before it sleeps: waking a sleeper costs its waker a system
// call, and on the walker's hand-out of a first-tour search that doubled a5
// (search_bench --field a5 1: 0.35 s at 2000 looks, 0.26 s at 20000, 0.30 s
// with the former polling); the dense run's CPU time was the same at both.
inline constexpr int WAKE_SPIN_LOOKS = 20000;
// The status line's trial moves take in the counted items right after the
// one the merger waits on, up to this many items on: a count's look back
// over them stays short (every MEMO_TELL_COURSES courses).
inline constexpr std::uint64_t FRONT_RUN_ITEMS = 64;
// Pieces of handed-away moves waiting at once, at most.
inline constexpr int MOST_WAITING_PIECES = 64;
// A subtree without a tour of this many free fields and more, below the
// exact counter's threshold, is shared out as its moves' subtrees while few
// pieces wait (search_bench on a5, d6, f2).
inline constexpr int SHARE_COUNT_FIELDS = 32;

// ---- The memoised walk (memo_count/)

// Parts of fewer fields are walked: faster than a table look-up.
inline constexpr int MEMO_MIN_PART = 9;
// Parts that the knight enters by fewer moves are not looked up but split
// beyond their moves (a1 with 1,000,000 tours: half of the look-ups were of
// parts with one move in; 10% less CPU time at 2, half as much more at 3).
inline constexpr int MEMO_MIN_MOVES_IN = 2;
// Large parts a thread keeps waiting for their counts at once: 128 KiB,
// deeper than the counts of the search go but for a few.
inline constexpr int MEMO_STACK_PARTS = 4096;
// The memo table: at most 1 GiB (256 MiB in 32 bits), at least 1 MiB, an
// eighth of the memory the process may use; a larger table keeps more
// counts, but one that makes the machine swap costs far more.
inline constexpr std::uint64_t MEMO_MOST_BYTES = sizeof(void*) >= 8 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 28;
inline constexpr std::uint64_t MEMO_LEAST_BYTES = std::uint64_t{1} << 20;
inline constexpr int MEMO_MEMORY_SHARE = 8;
// A count tells the status line how far it has come every this many
// courses counted: a few hundred times a second in the large counts of d2,
// at no cost that search_bench --signature can see.
inline constexpr std::uint64_t MEMO_TELL_COURSES = std::uint64_t{1} << 24;

// ---- The reports (search/search.cpp, search/scheduler.cpp)

// Tours settled together are reported together: their blocks in one piece
// of the file, their console lines in one write. A batch holds at most this
// many (about 650 KB of the file): few enough that a signal or a stalled
// console holds back little, many enough that the writes cost nothing
// beside the search (perf of a1 with 1,000,000 tours, whole program: the
// reporting thread busy 0.7 s of 6.8, the workers 90%; chosen, not swept).
inline constexpr int REPORT_BATCH_TOURS = 1024;
// A walk on one thread reports a tour at once when none was reported for
// this long; closer tours wait for the next look past it, so that a dense
// run on one core writes in batches too (a1, taskset -c 0).
inline constexpr long REPORT_HOLD_MS = 20;

// ---- The frontier counter (frontier_count/)

// The share done of a whole start field's count (progress/count_share.cpp):
// a step's work is its input records, each weighed by this to the number of
// moves back it decides; a layer not made yet has the records of the last
// one made times the growth to the change of its records' width. Fitted to
// the layers and step times of a2 on 8 threads: steps with 2, 4 and 6 moves
// back took 0.035, 0.11 and 0.24 us a record; past the widest frontier, a
// slot less divided the records by 3.9 to 4.7. The time the count takes in
// all, as the estimate then tells it, was within 15 % from its first second
// on, but for 30 % over in the last layer before the widest.
inline constexpr double COUNT_SHARE_MOVE_WEIGHT = 1.6;
inline constexpr double COUNT_SHARE_FIELD_GROWTH = 4.5;

// Its memory budget: three eighths of the memory the process may use, at
// most 8 GiB (1 GiB in 32 bits, whose address space must also hold what a
// split count takes past it). Past the budget a layer is counted in parts.
inline constexpr int FRONTIER_BUDGET_EIGHTHS = 3;
inline constexpr std::uint64_t FRONTIER_MOST_BUDGET =
    sizeof(void*) == 4 ? std::uint64_t{1} << 30 : std::uint64_t{8} << 30;
// A count of this many fields and more shows its share on the status line.
inline constexpr int FRONTIER_PROGRESS_FIELDS = 40;
// Counts of fewer fields run on the calling thread: threads cost more than
// they gain there (frontier_count_bench states).
inline constexpr int FRONTIER_THREAD_FIELDS = 30;
// Records of a shard of a layer: enough shards for the threads to rarely
// meet at a shard's lock, few enough for each thread's boxes (one per
// shard) to stay in its cache; at most this many shards.
inline constexpr std::size_t FRONTIER_SHARD_RECORDS = 16384;
inline constexpr std::size_t FRONTIER_MOST_SHARDS = 512;
// Records a thread boxes before it empties its boxes into the tables.
inline constexpr std::size_t FRONTIER_BOX_RECORDS = std::size_t{1} << 16;
// Table slots fetched ahead while a box is emptied.
inline constexpr std::size_t FRONTIER_FETCH_AHEAD = 8;
// The look for a narrow field order: annealing trials by the count's size
// (from 44 fields on all threads, from 30, below); a longer look pays for
// itself in the count (frontier_count_bench whole).
inline constexpr int FRONTIER_LONG_ORDER_FIELDS = 44;
inline constexpr int FRONTIER_LONG_ORDER_TRIALS = 400000;
inline constexpr int FRONTIER_ORDER_FIELDS = 30;
inline constexpr int FRONTIER_ORDER_TRIALS = 20000;
inline constexpr int FRONTIER_SHORT_ORDER_TRIALS = 300;
