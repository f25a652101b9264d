#include "search/search.h"

#include <array>
#include <bit>
#include <cstdint>

#include "report/reports.h"
#include "search/board.h"

void (*tour_found)() = write_solution;

// The search visits the same courses in the same order as the plain
// recursion over the eight moves, and counts the same steps. It is faster
// because most of the tree cannot hold a tour: once the free fields can no
// longer all be visited from the knight's field, the size of the subtree
// below depends only on the knight's field and the free fields it can still
// reach, not on the order of moves. Such a subtree is counted, without
// walking it course by course, and its count remembered.

using field_set = std::uint64_t;  // bit (field number - 1) for each field

static constexpr int LETTER_CHANGE[8] = {+1, +2, +2, +1, -1, -2, -2, -1};
static constexpr int DIGIT_CHANGE[8] = {+2, +1, -1, -2, -2, -1, +1, +2};

static constexpr field_set bit_of(int index) { return field_set{1} << index; }
static constexpr field_set ALL_FIELDS = bit_of(FIELD_COUNT) - 1;

// The targets of each field in the order they are tried.
struct move_list {
    std::int8_t count;
    std::int8_t target[8];
    field_set targets;
};

static constexpr std::array<move_list, FIELD_COUNT> MOVES = [] {
    std::array<move_list, FIELD_COUNT> moves{};
    for (int letter = 1; letter <= BOARD_SIDE; ++letter)
        for (int digit = 1; digit <= BOARD_SIDE; ++digit) {
            move_list& list = moves[field_number(letter, digit) - 1];
            for (int m = 0; m < 8; ++m) {
                const int l = letter + LETTER_CHANGE[m], d = digit + DIGIT_CHANGE[m];
                if (l < 1 || l > BOARD_SIDE || d < 1 || d > BOARD_SIDE) continue;
                list.target[list.count++] = static_cast<std::int8_t>(field_number(l, d) - 1);
                list.targets |= bit_of(field_number(l, d) - 1);
            }
        }
    return moves;
}();

// One knight's move applied to a whole set of fields at once: for each of the
// eight moves, a shift of the set, leaving out fields whose digit would run
// off the board (the letter running off falls outside the 49 bits).
struct set_move {
    int shift;
    field_set from;
};

static constexpr std::array<set_move, 8> SET_MOVES = [] {
    std::array<set_move, 8> moves{};
    for (int m = 0; m < 8; ++m) {
        moves[m].shift = LETTER_CHANGE[m] * BOARD_SIDE + DIGIT_CHANGE[m];
        for (int letter = 1; letter <= BOARD_SIDE; ++letter)
            for (int digit = 1; digit <= BOARD_SIDE; ++digit) {
                const int d = digit + DIGIT_CHANGE[m];
                if (d >= 1 && d <= BOARD_SIDE) moves[m].from |= bit_of(field_number(letter, digit) - 1);
            }
    }
    return moves;
}();

static inline field_set moved(field_set fields, const set_move& move)
{
    const field_set from = fields & move.from;
    return (move.shift > 0 ? from << move.shift : from >> -move.shift) & ALL_FIELDS;
}

// Every field one knight's move from some field of the set.
static inline field_set knight_targets(field_set fields)
{
    field_set targets = 0;
    for (const set_move& move : SET_MOVES) targets |= moved(fields, move);
    return targets;
}

// The number of fields in a set. Without a popcount instruction in the
// portable build, this beats the library's call.
static inline int field_count(field_set fields)
{
#if defined(__POPCNT__)
    return std::popcount(fields);
#else
    fields = fields - ((fields >> 1) & 0x5555555555555555ULL);
    fields = (fields & 0x3333333333333333ULL) + ((fields >> 2) & 0x3333333333333333ULL);
    fields = (fields + (fields >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((fields * 0x0101010101010101ULL) >> 56);
#endif
}

// The fields of `region` connected to `start` by knight's moves inside it;
// the search may stop as soon as all of `enough` is reached.
static field_set connected_fields(field_set start, field_set region, field_set enough)
{
    field_set reached = start;
    field_set frontier = start;
    while (frontier && (reached & enough) != enough) {
        frontier = knight_targets(frontier) & region & ~reached;
        reached |= frontier;
    }
    return reached;
}

// Whether a tour can still be completed from the knight on `field` through
// every one of the free fields: the free fields must all be reachable, and
// at most two of them (the next field and the last) may have fewer than two
// free neighbours.
static bool tour_possible(int field, field_set free)
{
    if (!free) return true;
    const field_set next = MOVES[field].targets & free;
    if (!next) return false;
    field_set one = 0, two = 0;  // free fields with at least one, two free neighbours
    for (const set_move& move : SET_MOVES) {
        const field_set neighbour = moved(free, move);
        two |= one & neighbour;
        one |= neighbour;
    }
    const field_set weak = free & ~two;
    if (weak) {
        if ((free & ~one) && (free & (free - 1))) return false;  // a field no course can pass through
        const int weak_count = field_count(weak);
        if (weak_count > 2) return false;
        if (weak_count == 2 && !(weak & next)) return false;
    }
    return connected_fields(next, free, free) == free;
}

// Counting the courses of a subtree without a tour. The knight on a field can
// only go on into the connected parts of the free fields next to it, and a
// course never leaves the part it entered; so the count splits into one count
// per part, each depending on the field and the part alone. Parts of at least
// MEMO_MIN_PART fields are remembered, keyed by both; a count never changes,
// so the table stays valid for every search of the run.
struct memo_entry {
    field_set key;
    std::uint64_t count;
};

static constexpr int MEMO_BITS = 21;      // buckets of two entries: 64 MiB
static constexpr int MEMO_MIN_PART = 9;   // smaller parts are counted faster than looked up
static memo_entry memo[std::size_t{2} << MEMO_BITS];

static inline memo_entry* memo_bucket(field_set key)
{
    return &memo[((key * 0x9E3779B97F4A7C15ULL) >> (64 - MEMO_BITS)) * 2];
}

// Courses from the knight on `field` through `region`, walked one by one.
static std::uint64_t count_small(int field, field_set region)
{
    std::uint64_t count = 1;
    field_set next = MOVES[field].targets & region;
    while (next) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        const field_set rest = region & ~bit_of(target);
        count += (MOVES[target].targets & rest) ? count_small(target, rest) : 1;
    }
    return count;
}

// A part too large to walk, with its table bucket already on its way into
// the cache: the buckets of all the children are fetched side by side.
struct large_part {
    int field;
    field_set part;
    field_set key;
    memo_entry* bucket;
};

static constexpr int MAX_LARGE_PARTS = 8 * 8;  // eight children, each next to at most eight parts

static std::uint64_t count_children(int field, field_set part);

// Splits the free fields next to the knight on `field` into their connected
// parts. Small parts are counted at once (the courses they add beyond the
// field's own); large ones are queued. When every free field is known to be
// reachable from the knight, a part that holds all of the knight's free
// neighbours holds everything left, and its search can stop right there.
static std::uint64_t split_into_parts(int field, field_set free, bool all_reachable, large_part* queue, int& queued)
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
        if (field_count(part) < MEMO_MIN_PART) {
            count += count_small(field, part) - 1;
        } else {
            const field_set key = part | (field_set(field + 1) << FIELD_COUNT);
            memo_entry* bucket = memo_bucket(key);
            __builtin_prefetch(bucket);
            queue[queued++] = {field, part, key, bucket};
        }
    }
    return count;
}

// The courses that a queued part adds beyond its field's own.
static std::uint64_t count_large_part(const large_part& p)
{
    memo_entry* bucket = p.bucket;
    if (bucket[0].key == p.key) return bucket[0].count - 1;
    if (bucket[1].key == p.key) return bucket[1].count - 1;
    const std::uint64_t count = count_children(p.field, p.part);
    memo_entry& replaced = bucket[0].count <= bucket[1].count ? bucket[0] : bucket[1];  // keep the larger
    replaced = {p.key, count};
    return count - 1;
}

// Courses from the knight on `field` through `part`, a connected set of free
// fields next to it.
static std::uint64_t count_children(int field, field_set part)
{
    large_part queue[MAX_LARGE_PARTS];
    int queued = 0;
    std::uint64_t count = 1;
    field_set next = MOVES[field].targets & part;
    while (next) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        const field_set rest = part & ~bit_of(target);
        const field_set onward = MOVES[target].targets & rest;
        ++count;  // the course that ends on target
        if (!onward) continue;
        // Every field of the connected part reaches target through one of its
        // neighbours, so every field of rest is still reachable from target.
        count += split_into_parts(target, rest, true, queue, queued);
    }
    for (int i = 0; i < queued; ++i) count += count_large_part(queue[i]);
    return count;
}

// The number of courses that begin with the knight on `field` and go on
// through free fields only, the course of this field alone included: the
// number of calls the plain recursion makes in that subtree.
static std::uint64_t count_courses(int field, field_set free)
{
    large_part queue[MAX_LARGE_PARTS];
    int queued = 0;
    std::uint64_t count = 1 + split_into_parts(field, free, false, queue, queued);
    for (int i = 0; i < queued; ++i) count += count_large_part(queue[i]);
    return count;
}

// The search's own view of the run state, kept beside it for speed.
static field_set free_fields;
static std::uint64_t step_count;
static int course_field[FIELD_COUNT + 1];  // bit index of each course entry

// A double that is only ever increased by 1.0 stops at 2^53.
static double steps_value(std::uint64_t count)
{
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 53;
    return static_cast<double>(count < LIMIT ? count : LIMIT);
}

static inline void take_field(int depth, int field)
{
    field_taken[field + 1] = 1;
    free_fields &= ~bit_of(field);
    course_letter[depth] = field / BOARD_SIDE + 1;
    course_digit[depth] = field % BOARD_SIDE + 1;
    course_field[depth] = field;
}

static inline void free_field(int depth, int field)
{
    field_taken[field + 1] = 0;
    free_fields |= bit_of(field);
    course_letter[depth] = IDLE_LETTER;
    course_digit[depth] = IDLE_DIGIT;
}

static void tour_move(int depth)
{
    if (solutions == solutions_wanted) return;
    ++step_count;  // the knight enters the field of this entry
    if (depth == FIELD_COUNT) {
        steps = steps_value(step_count);
        tour_found();
    }
    const int field = course_field[depth];
    const move_list& moves = MOVES[field];
    for (int m = 0; m < moves.count; ++m) {
        const int target = moves.target[m];
        if (field_taken[target + 1]) continue;
        take_field(depth + 1, target);
        if (solutions == solutions_wanted) continue;  // the plain call returns at once, the field stays taken
        if (tour_possible(target, free_fields)) {
            tour_move(depth + 1);  // frees its own field
        } else {
            step_count += 2 * count_courses(target, free_fields);  // entered and left once each
            free_field(depth + 1, target);
        }
    }
    free_field(depth, field);
    ++step_count;  // and leaves it again
}

void knight_move(int depth)
{
    free_fields = 0;
    for (int n = 1; n <= FIELD_COUNT; ++n)
        if (!field_taken[n]) free_fields |= bit_of(n - 1);
    for (int i = 1; i <= depth; ++i) course_field[i] = field_number(course_letter[i], course_digit[i]) - 1;
    step_count = static_cast<std::uint64_t>(steps);
    tour_move(depth);
    steps = steps_value(step_count);
}
