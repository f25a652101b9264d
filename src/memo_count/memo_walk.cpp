// The memoised count itself. This file is built twice on x86-64: once for
// any such processor, and once (memo_walk_wide.cpp) with the instructions of
// newer ones, popcount above all, which the count spends most of its time
// counting and shifting sets with; memo_count.cpp picks one at run time.
#include "memo_count/memo_walk.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>

#include "memo_count/memo_table.h"
#include "platform/thread_end.h"
#include "progress/progress.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

#ifndef MEMO_WALK_BUILD
#define MEMO_WALK_BUILD memo_walk_portable
#endif

namespace MEMO_WALK_BUILD {

// The knight on a field can only go on into the connected parts of the free
// fields next to it, and a course never leaves the part it entered; so the
// count splits into one count per part, each depending on the field and the
// part alone. Parts of at least MEMO_MIN_PART fields are remembered, keyed by
// both, except trees, counted at once; a count never changes, so the table
// stays valid for the whole run.
//
// The functions below count the courses *beyond* the knight's own field,
// those of at least one move; count_courses adds the field's own at the end.

// The part's fields in the low bits, the knight's field above them. A part is
// never empty, so no key is 0, the value of an unused entry.
static constexpr int FIELD_BITS = std::bit_width(unsigned{FIELD_COUNT - 1});
static_assert(FIELD_COUNT + FIELD_BITS <= MEMO_KEY_BITS, "a memo key holds the part and the field");

static inline std::uint64_t memo_key(int field, field_set part)
{
    return part | static_cast<std::uint64_t>(field) << FIELD_COUNT;
}

// Courses beyond `field` through `region`, walked one by one.
static std::uint64_t walk_beyond(int field, field_set region)
{
    std::uint64_t count = 0;
    field_set next = MOVES[field].targets & region;
    while (next) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        const field_set rest = region & ~bit_of(target);
        count += 1 + ((MOVES[target].targets & rest) ? walk_beyond(target, rest) : 0);
    }
    return count;
}

// The knight's graph has no triangles (a move always changes the colour of
// the field), so a connected part of at most this many fields is a path or a
// single field: a tree, as is any part with one move fewer between its
// fields than it has fields. From any field of a tree one course ends on each
// of its fields, so the courses beyond the knight through it are its size
// times the knight's moves into it.
static constexpr int TREE_PART = 3;

// The moves between the fields of a set, each counted once: those of the
// four directions that go up the letters, from the fields whose digit lets
// them stay on the board (a letter running off falls outside the 49 bits).
static inline int moves_within(field_set fields)
{
    const field_set two_up = (fields & fields_with_digit_to(BOARD_SIDE - 2)) << (BOARD_SIDE + 2);
    const field_set two_down = (fields & fields_with_digit_from(3)) << (BOARD_SIDE - 2);
    const field_set one_up = (fields & fields_with_digit_to(BOARD_SIDE - 1)) << (2 * BOARD_SIDE + 1);
    const field_set one_down = (fields & fields_with_digit_from(2)) << (2 * BOARD_SIDE - 1);
    return field_count(two_up & fields) + field_count(two_down & fields) + field_count(one_up & fields) +
           field_count(one_down & fields);
}

static inline std::uint64_t tree_beyond(int field, field_set part, int size)
{
    return static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(field_count(MOVES[field].targets & part));
}

// The other parts too small for the table come back again and again: each
// thread keeps the counts of those it walked last, one for each hash of the
// key, in a block that stays in the core's own cache. A count never
// changes, so the block is never cleared; no other thread reads it, so it
// takes no lock. An unused entry has key 0, which no part has.
struct small_count {
    std::uint64_t key;
    std::uint64_t count;
};

static constexpr int SMALL_COUNT_BITS = std::bit_width(unsigned{MEMO_SMALL_COUNTS - 1});
static_assert(std::uint64_t{1} << SMALL_COUNT_BITS == MEMO_SMALL_COUNTS, "a power of two of small counts");

// This thread's block, or none where the memory was refused.
static thread_local small_count* small_counts;

// Courses beyond `field` through `part`, a connected part of fewer than
// MEMO_MIN_PART free fields next to it.
static inline std::uint64_t small_part_beyond(int field, field_set part)
{
    const int size = field_count(part);
    if (size <= TREE_PART) return tree_beyond(field, part, size);
    if (!small_counts) return walk_beyond(field, part);
    const std::uint64_t key = memo_key(field, part);
    small_count& entry = small_counts[(key * 0x9E3779B97F4A7C15ULL) >> (64 - SMALL_COUNT_BITS)];
    if (entry.key != key) entry = {key, walk_beyond(field, part)};
    return entry.count;
}

// A part too large to walk, with its table bucket already on its way into
// the cache.
struct large_part {
    int field;
    field_set part;
    std::uint64_t key;
    memo_bucket* bucket;
};

// Large parts waiting for their counts, as a stack: the parts of one split
// are a range of it, and the parts of each of those missing from the table
// are pushed above them, so that all their buckets are fetched side by side
// before any is read. A full stack has the count of a part go on with one of
// its own.
struct part_stack {
    large_part* parts;
    int size;
    int capacity;
};

// The large parts of one split: for each of at most eight targets, parts
// that do not overlap (those split further beyond a single move in lie inside
// the part they replace), each of MEMO_MIN_PART fields or more.
static constexpr int MAX_LARGE_PARTS = MOVE_COUNT * (FIELD_COUNT / MEMO_MIN_PART);

// How far the count on this thread has come, for the status line: the
// courses of the parts counted so far (a part's count takes the place of
// what its own parts added before), told every MEMO_TELL_COURSES more.
static thread_local std::uint64_t courses_done;
static thread_local std::uint64_t next_telling;

static inline void part_counted(std::uint64_t courses)
{
    courses_done = courses;
    if (courses < next_telling) return;
    next_telling = courses + MEMO_TELL_COURSES;
    count_steps_so_far(2 * courses);
}

static std::uint64_t part_beyond_alone(int field, field_set part);
static std::uint64_t split_part(int field, field_set part, part_stack& stack);

// Splits the free fields next to the knight on `field` into their connected
// parts: small parts are walked at once, large ones pushed for the table. A
// large part that the knight enters by a single move is split at once beyond
// that move instead: its parts there are the ones a count of it would look
// up, and it saves a look-up of its own that misses more often than not.
// When every free field is known to be reachable from the knight, a part that
// holds all of the knight's free neighbours holds everything left, and its
// flood can stop right there.
static std::uint64_t split_beyond(int field, field_set free, bool all_reachable, part_stack& stack)
{
    std::uint64_t count = 0;
    field_set next = MOVES[field].targets & free;
    while (next) {
        field_set part;
        if (all_reachable) {
            const field_set reached = connected_fields(next & -next, free, next);
            part = (reached & next) == next ? free : reached;
        } else {
            part = connected_fields(next & -next, free, free);
        }
        next &= ~part;
        free &= ~part;
        const int size = field_count(part);
        if (size < MEMO_MIN_PART) {
            count += small_part_beyond(field, part);
        } else if (moves_within(part) == size - 1) {
            count += tree_beyond(field, part, size);
        } else if (field_count(MOVES[field].targets & part) < MEMO_MIN_MOVES_IN) {
            count += split_part(field, part, stack);
        } else if (stack.size >= stack.capacity) {
            count += part_beyond_alone(field, part);
        } else {
            const std::uint64_t key = memo_key(field, part);
            memo_bucket* bucket = memo_bucket_of(key);
            __builtin_prefetch(bucket);
            stack.parts[stack.size++] = {field, part, key, bucket};
        }
    }
    return count;
}

// Courses beyond the knight on `field` through `part`, a connected set of
// free fields next to it, except those that go on into a large part: those
// parts are pushed.
static std::uint64_t split_part(int field, field_set part, part_stack& stack)
{
    if (search_stopped.load(std::memory_order_relaxed)) return 0;
    std::uint64_t count = 0;
    field_set next = MOVES[field].targets & part;
    while (next) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        const field_set rest = part & ~bit_of(target);
        ++count;  // the course that ends on target
        // Every field of the connected part reaches target through one of its
        // neighbours, so every field of rest is still reachable from target.
        if (MOVES[target].targets & rest) count += split_beyond(target, rest, true, stack);
    }
    return count;
}

// A pushed part missing from the table: the courses counted while it was
// split, and the range of the stack its own large parts were pushed to.
struct missing_part {
    int index;
    int from;
    int to;
    std::uint64_t count;
};

static void remember(const large_part& p, std::uint64_t beyond)
{
    // A count cut short by a stop is no count.
    if (!search_stopped.load(std::memory_order_relaxed)) memo_store(p.bucket, p.key, beyond);
}

// The courses that the parts in [from, to) of the stack add beyond their
// fields: first from the table, then the missing ones are split, all of
// them before any of their own parts is read, and their counts stored. The
// stack is left as it was.
static std::uint64_t sum_parts(part_stack& stack, int from, int to)
{
    assert(to - from <= MAX_LARGE_PARTS);
    const int top = stack.size;
    missing_part missing[MAX_LARGE_PARTS];
    int missing_count = 0;
    std::uint64_t count = 0;
    for (int i = from; i < to; ++i) {
        std::uint64_t beyond;
        if (memo_find(stack.parts[i].bucket, stack.parts[i].key, beyond)) count += beyond;
        else missing[missing_count++] = {i, 0, 0, 0};
    }
    for (int m = 0; m < missing_count; ++m) {
        const large_part& p = stack.parts[missing[m].index];
        missing[m].from = stack.size;
        missing[m].count = split_part(p.field, p.part, stack);
        missing[m].to = stack.size;
    }
    for (int m = 0; m < missing_count; ++m) {
        const std::uint64_t done_before = courses_done;
        missing[m].count += sum_parts(stack, missing[m].from, missing[m].to);
        part_counted(done_before + missing[m].count);
        count += missing[m].count;
    }
    // Stored together, their buckets fetched again side by side: the counts
    // of their parts may have pushed them out of the cache.
    for (int m = 0; m < missing_count; ++m) __builtin_prefetch(stack.parts[missing[m].index].bucket, 1);
    for (int m = 0; m < missing_count; ++m) remember(stack.parts[missing[m].index], missing[m].count);
    stack.size = top;
    return count;
}

// Courses beyond the knight on `field` through `part` with a stack of their
// own: for a part that finds the thread's stack full.
static std::uint64_t part_beyond_alone(int field, field_set part)
{
    large_part parts[MAX_LARGE_PARTS];
    part_stack stack{parts, 0, MAX_LARGE_PARTS};
    const std::uint64_t done_before = courses_done;
    const std::uint64_t count = split_part(field, part, stack) + sum_parts(stack, 0, stack.size);
    part_counted(done_before + count);
    return count;
}

static std::atomic<int> stack_parts{MEMO_STACK_PARTS};

void set_stack_parts(int parts) { stack_parts = parts >= 0 ? std::min(parts, MEMO_STACK_PARTS) : MEMO_STACK_PARTS; }

template <class T>
static void give_block(void* block)
{
    delete[] static_cast<T*>(block);
}

// A zeroed block of `n` T for the calling thread, given back when the
// thread ends; nullptr when the system refuses the memory or the slot.
template <class T>
static T* take_thread_block(std::size_t n)
{
    static const int slot = thread_end_slot(give_block<T>);
    T* block = new (std::nothrow) T[n]();
    if (block && !keep_until_thread_end(slot, block)) {
        delete[] block;
        block = nullptr;
    }
    return block;
}

// Each thread's stack, taken on its first count and kept until it ends; a
// thread refused the memory has each large part counted with a stack of its
// own, as deep as the count goes.
static part_stack& thread_stack()
{
    static thread_local part_stack stack{nullptr, 0, 0};
    if (!stack.parts) stack.parts = take_thread_block<large_part>(MEMO_STACK_PARTS);
    stack.capacity = stack.parts ? stack_parts.load(std::memory_order_relaxed) : 0;
    return stack;
}

int stack_parts_in_use() { return thread_stack().size; }

// This thread's block of small counts, taken on its first count and kept
// until it ends; a thread refused the memory walks every small part.
static void take_small_counts()
{
    static thread_local bool asked = false;
    if (asked) return;
    asked = true;
    small_counts = take_thread_block<small_count>(MEMO_SMALL_COUNTS);
}

std::uint64_t count_courses(int field, field_set free)
{
    take_small_counts();
    courses_done = 0;
    next_telling = MEMO_TELL_COURSES;
    part_stack& stack = thread_stack();
    const int from = stack.size;
    const std::uint64_t count = split_beyond(field, free, false, stack);
    const std::uint64_t beyond = sum_parts(stack, from, stack.size);
    stack.size = from;  // the next count has the whole stack again
    return 1 + count + beyond;
}

}  // namespace MEMO_WALK_BUILD
