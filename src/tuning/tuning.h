// Every tuning threshold of the search, the counters and the status line in
// one table: what each decides and how its value was found. None of them
// changes a result: the tours, their order and every step count are the
// same for any value; they only move work between the walk, the two
// counters and the threads, or time what the status line shows.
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

// ---- The scheduler (search/scheduler*.cpp)

// The depth of the work items' first entries: deep enough for thousands of
// items, shallow enough that handing one out costs little beside its walk.
inline constexpr int DEFAULT_SPLIT_DEPTH = 20;
// Ring items the walker may hand out ahead of the merger.
inline constexpr std::uint64_t RING_SIZE = std::uint64_t{1} << 15;
// Workers take items at most this far ahead of the merger: an item far
// ahead is wasted if a tour before it ends the search (search_bench).
inline constexpr std::uint64_t ITEMS_AHEAD = 4096;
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

// ---- The frontier counter (frontier_count/)
// Unless a line says what measured it, a value below is set by reasoning
// and still to be measured with frontier_count_bench (whole, a2, states).

// Its memory budget: three eighths of the memory the process may use, at
// most 1 GiB (512 MiB in 32 bits, whose address space also holds the memo
// table). Past the budget a count goes in smaller parts.
inline constexpr int FRONTIER_BUDGET_EIGHTHS = 3;
// Three quarters where the process's own limits (ulimit -v, -d) bound it:
// past them a block is refused, which only makes the count go in smaller
// parts, never ends the process. b3 under ulimit -v 1G: exact in 39 s with
// half; with three eighths short of memory after 31 s (398 MiB needed, 381
// there). Under ulimit -d 512M half left the process at 276 MiB of data at
// most, and a2 short of memory after 63 s; with three quarters a2 was exact
// in 25 s at 398 MiB, and under -v 512M in 59 s.
inline constexpr int FRONTIER_REFUSED_BUDGET_EIGHTHS = 6;
// In a container (a memory cgroup), past whose limit the kernel ends the
// process, the budget is what the process may use less what else it may
// come to hold: the memo table's share (its pages are touched as the
// search fills it), CONTAINER_MARGIN for the program, the threads' stacks
// and the search, and 1 / CONTAINER_SLACK_SHARE of the rest for the heap's
// slack and the bookkeeping of the parts. Measured in a cgroup: a2's
// whole count held 431 MiB at its peak, the cgroup 443 MiB; d2's search
// beside its counts up to 258 MiB more than they held, with a memo table
// of 512 MiB. The counter reads the room afresh as it takes memory, and
// takes none that would leave less than the memo share and the margin.
inline constexpr std::uint64_t CONTAINER_MARGIN = std::uint64_t{24} << 20;
inline constexpr int CONTAINER_SLACK_SHARE = 16;
inline constexpr std::uint64_t FRONTIER_MOST_BUDGET =
    sizeof(void*) == 4 ? std::uint64_t{512} << 20 : std::uint64_t{1} << 30;
// A count on the calling thread alone, which may run beside such counts on
// every thread of the search, takes this share of the budget at most: a
// quarter of 1 GiB holds the largest of them measured (192 MiB, 36 free
// fields); the rest go in parts.
inline constexpr int ALONE_COUNT_SHARE = 4;
// A count's progress shows on the status line from this many fields on;
// smaller counts end too soon to be seen.
inline constexpr int FRONTIER_PROGRESS_FIELDS = 40;
// Counts of fewer fields run on the calling thread alone: starting the
// threads would cost more than they save (kept from the previous counter).
inline constexpr int FRONTIER_THREAD_FIELDS = 30;
// Orders tried by the annealing of the field order, by the count's size
// (from 44 fields on all threads, from 30, below): 0.5 s at 400000 on 48
// fields (measured), inside the search a few milliseconds per count. A whole
// board takes the measured order of frontier_order.cpp instead: on a2 the
// annealing reached 1.39e9 modelled records, that order 1.18e9; the same
// driver ran out of its budget after 163 s with the annealed order, and
// ended exact in 143 s with that one (frontier_count_bench a2, an early
// version of the driver).
inline constexpr int FRONTIER_LONG_ORDER_FIELDS = 44;
inline constexpr int FRONTIER_LONG_ORDER_TRIALS = 400000;
inline constexpr int FRONTIER_ORDER_FIELDS = 30;
inline constexpr int FRONTIER_ORDER_TRIALS = 20000;
inline constexpr int FRONTIER_SHORT_ORDER_TRIALS = 300;
// The look for an order anneals: a worse order is taken with a chance that
// falls with this heat, which cools to 0 over the trials.
inline constexpr double ORDER_START_HEAT = 0.3;
// The seed of its random moves: the same order for a state on every run.
inline constexpr unsigned ORDER_SEED = 12345;
// The cost of an order grows by this factor for each slot past what a
// record holds, so that the look leaves such orders.
inline constexpr double ORDER_WIDE_PENALTY = 1e6;
// Blocks of this many bytes and more come straight from the system (mmap)
// and go back to it when given up; smaller ones from the heap. The heap
// keeps what it is given back: with 1 MiB here, b5 on 4 threads held 1147
// MiB resident for 959 MiB accounted, with 64 KiB 808 for 805 (more system
// time, the same wall time).
inline constexpr std::size_t SYSTEM_BLOCK_BYTES = std::size_t{1} << 16;
// Records buffered with their table slots fetched ahead before they are put
// into the table: hides the miss of a large table.
inline constexpr std::size_t PUT_AHEAD = 16;
// Each thread's cache of step transitions (frontier_transition.cpp): entries
// for shapes of records, two ways to a cache line, and words for their
// outputs, a pattern each and a word naming the partners outside where
// there are any, written as a ring. 64 + 256 KiB, within a core's L2. a2 on
// 15 threads (whole program, one script run): 1.8 % of records missed and
// 70.0 CPU seconds; with 8 times as many entries and words 1.2 % and 70.4 s
// (40 MiB more resident); with half 2.4 % and 71.2 s; with a quarter 3.3 %
// and 72.8 s; with 1/16 10.5 % and 81.3 s. Past TRANSITION_RING_RESTART
// words written it starts again from empty.
inline constexpr std::uint32_t TRANSITION_SHAPES = std::uint32_t{1} << 12;
inline constexpr std::uint32_t TRANSITION_WORDS = std::uint32_t{1} << 15;
// A layer whose records missed this many times, more often than they hit,
// has more shapes than the cache holds: the rest of it is expanded without.
inline constexpr std::uint32_t TRANSITION_TRIAL_MISSES = 16384;
inline constexpr std::uint32_t TRANSITION_RING_RESTART = std::uint32_t{1} << 31;
// A task looks at the stop flag every this many records (well under 1 ms).
inline constexpr std::size_t STOP_LOOK_RECORDS = 4096;
// The smallest table.
inline constexpr std::size_t MIN_TABLE_CAPACITY = 16;
// A task's table doubles before it is fuller than this, in percent: open
// addressing slows down as it fills.
inline constexpr std::size_t TABLE_FILL_PERCENT = 70;
// The growth of a step's records that a task's first table is sized by is
// the cost model's, held within these bounds; and a few entries more.
inline constexpr double TABLE_LEAST_GROWTH = 0.25;
inline constexpr double TABLE_MOST_GROWTH = 4.0;
inline constexpr double TABLE_SPARE_ENTRIES = 16;
// The largest table a task starts with, in entries (grown when needed).
inline constexpr std::size_t MOST_FIRST_CAPACITY = std::size_t{1} << 24;
// 12-byte records (32-bit counts) for a task whose input counts are all
// below this; a count that would pass 32 bits makes the task go again with
// 16-byte records.
inline constexpr std::uint64_t NARROW_INPUT_COUNT = std::uint64_t{1} << 20;
// Inert slots a layer is split on at most (3 to this many groups).
inline constexpr int MOST_GROUP_SLOTS = 7;
// Groups of a layer counted side by side at most, when the room holds
// them: the threads take the next group's tasks while one group's last
// tasks end.
inline constexpr unsigned MOST_GROUPS_IN_FLIGHT = 4;
// Groups that fit a task's share each, counted side by side at most where
// the room would take them one after another (a2 on 15 threads, load 24:
// 8.8-10.1 s with 8, 9.0-12.7 s with 4, the same CPU time and peak).
inline constexpr unsigned MOST_SMALL_GROUPS_IN_FLIGHT = 8;
// A layer is cut into about this many tasks per thread, so that the last
// ones end together.
inline constexpr std::size_t TASKS_PER_THREAD = 4;
// A count whose sizes are not known well enough is cut at a layer that at
// least this many slots of its first layer stay inert until.
inline constexpr int PHASE_GROUP_SLOTS = 2;
// A layer is split into groups of about this many records at least: the
// sort by group costs memory per group.
inline constexpr std::size_t MIN_GROUP_RECORDS = 64;
// A count on all threads is planned for this many tasks at once, however
// many threads the machine gives it (at most this many): the groups, cuts
// and tasks, so the records made and the memory held, are then the same on
// every machine. a2 on 4 cores (whole program, taskset -c 0-3, side by
// side): 91 CPU seconds and 417 MiB, against 94 s and 494 MiB on all 15;
// planned for its 4 threads it took 174 s and 989 MiB.
inline constexpr int FRONTIER_PLAN_THREADS = 16;
// A thread of a count needs at least this share of the budget for its
// tables: a smaller budget runs the count on fewer threads.
inline constexpr std::int64_t MIN_THREAD_BYTES = std::int64_t{1} << 20;
// The tables of the threads take 1 / TABLE_SHARE of the budget together,
// the layers held between tasks the rest.
inline constexpr int TABLE_SHARE = 2;
// Bytes of the two tables of a task per record of its larger layer, for
// the sizes of tasks: 12-byte entries at most 70% full, twice (the table
// being filled and the one being read), and a margin for doubling.
inline constexpr double TABLE_BYTES_PER_RECORD = 48;
// The largest group of a layer is taken as this many times the mean when an
// interval is planned (a2 with an early driver: 4 made nests of groups
// four deep; 2 and 4 are still to be compared on the present one).
inline constexpr double UNEVEN_GROUPS = 2;
// The layers of an interval are held whole, each after the other, only
// when this many times their predicted size fits: the predictions of steps
// not yet measured are off by 2x either way (a2), and a layer that does not
// fit costs far more than groups that were not needed.
inline constexpr double LAYER_MARGIN = 4;
// An interval whose records grow past this many at some layer, in fewer
// groups than threads, goes step by step, each step on all threads.
inline constexpr double SERIAL_RECORDS = 65536;
// A range of records sorted by group on one thread holds at least this
// many; longer ones are cut for the threads to share their sort.
inline constexpr std::size_t MIN_SORT_RANGE = 65536;
// A task takes at least this many records in, where the records allow.
inline constexpr std::size_t MIN_TASK_RECORDS = std::size_t{1} << 13;
// Inputs of fewer records go as one task.
inline constexpr std::size_t MIN_SPLIT_RECORDS = 4096;
// A group's records of a layer that a cut holds whole go on to the last
// layer at once, apart from the rest, when they take more than
// 1 / FINISH_ROOM_SHARE of the room left (set by reasoning: room for the
// next group's work beside them; a2 under ulimit -d 512M was exact with 3).
inline constexpr int FINISH_ROOM_SHARE = 3;
// Records of a layer go on to the last layer apart from the rest (a group's
// own outputs, or those held beside the next group) only when they fill at
// least 1 / FINISH_BATCH_PARTS of the count's budget: fewer free too little
// to matter and, taken on group after group, miss nearly every record they
// share (a2 in 192 MiB went so a million times in a minute; b3 under
// ulimit -d 512M held 1/140 to 1/12 of its budget where it mattered).
inline constexpr int FINISH_BATCH_PARTS = 256;
// A count whose own bookkeeping finds no room is tried this often in all.
inline constexpr int WHOLE_COUNT_TRIES = 3;

// ---- The memoised walk (memo_count/)

// Parts of fewer fields are walked: faster than a table look-up.
inline constexpr int MEMO_MIN_PART = 9;
// Parts that the knight enters by fewer moves are not looked up but split
// beyond their moves (a1 with 1,000,000 tours: half of the look-ups were of
// parts with one move in; 10% less CPU time at 2, half as much more at 3).
inline constexpr int MEMO_MIN_MOVES_IN = 2;
// Counts of parts too small for the table that each thread keeps, one for
// each hash of the key: 128 KiB, within a core's own cache. 88 % of those
// parts are found there in a1 with 1,000,000 tours; 16384 and 32768
// took the same time, and so did walking parts of 9 and 10 fields too
// (MEMO_MIN_PART 10 and 11) with the table left for larger ones.
inline constexpr int MEMO_SMALL_COUNTS = 8192;
// Large parts a thread keeps waiting for their counts at once: 128 KiB,
// deeper than the counts of the search go but for a few.
inline constexpr int MEMO_STACK_PARTS = 4096;
// The memo table: at most 512 MiB (256 MiB in 32 bits), at least 1 MiB, an
// eighth of the memory the process may use; five counts a bucket, 42
// million in 512 MiB. A larger table keeps more counts, but each look-up in
// it waits longer (on this 15-core machine a random read of 1 GiB took
// half as long again as one of 256 MiB), its pages take time to clear, and
// one that makes the machine swap costs far more: a1 with 200,000 tours on
// one thread took 26.7-28.3 s with five counts a bucket in 512 MiB,
// 30.3-34.5 s with three in 1 GiB (search_bench --field a1 200000 1, side
// by side); the same three in 512 MiB recounted 16% more parts.
inline constexpr std::uint64_t MEMO_MOST_BYTES = sizeof(void*) >= 8 ? std::uint64_t{1} << 29 : std::uint64_t{1} << 28;
inline constexpr std::uint64_t MEMO_LEAST_BYTES = std::uint64_t{1} << 20;
inline constexpr int MEMO_MEMORY_SHARE = 8;
// A thread adds its stores to the table's fill figure, which decides when
// the table doubles, every this many stores: few writes to a shared line.
inline constexpr unsigned MEMO_STORES_PER_REPORT = 1024;
// A count tells the status line how far it has come every this many
// courses counted: a few hundred times a second in the large counts of d2,
// at no cost that search_bench --signature can see.
inline constexpr std::uint64_t MEMO_TELL_COURSES = std::uint64_t{1} << 24;

// ---- The reports (search/search.cpp, search/scheduler_merge.cpp)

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

// ---- The status line (status/status_line.cpp)

// The line appears once no console line was written for this long.
inline constexpr long QUIET_MS = 1000;
// The line is drawn at most every this long: four drawings a second.
inline constexpr long REDRAW_MS = 250;
// The status thread looks at the figures every this long.
inline constexpr long TICK_MS = 100;
// A console line written this recently may still wait in the terminal's
// queue, which Ctrl+C and Ctrl+Z throw away, so it may show only in part.
inline constexpr long UNSHOWN_MS = 1000;
// The time left of a large count is shown once this share is done and
// this long has passed (before that the rate says little), while it is
// this many seconds at least (whole seconds say little of less).
inline constexpr double ESTIMATE_SHARE = 0.1;
inline constexpr long ESTIMATE_MS = 2000;
inline constexpr double LEAST_SECONDS_LEFT = 3;
// Nor once this share of the records is done: the last quarter of a count
// runs on fewer cores (its last groups' last tasks) and its estimate of all
// records is least sure there: shown up to 4/5, e2's and b3's on 4 cores
// were off by up to 45 % in a few drawings between 3/4 and 4/5.
inline constexpr double LAST_ESTIMATE_SHARE = 0.75;
// The estimate of a count's records in all rises as it goes on; the time
// left adds the rise measured per record done, but at most this much of
// each record left (at most 1.54 times the records left), since the first
// parts measured rise more than the rest: b3's and g6's by 0.6 to 0.9 of a
// record per record done, while their records left came to 1.1 to 1.9
// times what the estimate then said; a2's, d5's and e2's rose by 0.25 to
// 0.35, and theirs came to 1.3 to 1.5 times.
inline constexpr double MOST_WHOLE_GROWTH = 0.35;
// The pace of a count's latest stretch, this long or a quarter of its time
// if longer, against which the pace so far is checked.
inline constexpr long RECENT_PACE_MS = 2000;
// An estimate unchanged this long says little and is not shown.
inline constexpr long STILL_MS = 2000;
