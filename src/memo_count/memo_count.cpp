#include "memo_count/memo_count.h"

#include "memo_count/memo_table.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// The knight on a field can only go on into the connected parts of the free
// fields next to it, and a course never leaves the part it entered; so the
// count splits into one count per part, each depending on the field and the
// part alone. Parts of at least MEMO_MIN_PART fields are remembered, keyed by
// both; a count never changes, so the table stays valid for the whole run.
//
// The functions below count the courses *beyond* the knight's own field,
// those of at least one move; count_courses adds the field's own at the end.

// The part's fields in the low bits, the knight's field above them. A part is
// never empty, so no key is 0, the value of an unused entry.
static constexpr int FIELD_BITS = std::bit_width(unsigned{FIELD_COUNT - 1});
static_assert(FIELD_COUNT + FIELD_BITS <= 64, "a memo key holds the part and the field");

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

// A part too large to walk, with its table bucket already on its way into
// the cache: the buckets of all the parts of one field are fetched side by
// side before any is read.
struct large_part {
    int field;
    field_set part;
    std::uint64_t key;
    memo_bucket* bucket;
};

// Eight targets, each next to at most eight parts.
static constexpr int MAX_LARGE_PARTS = MOVE_COUNT * MOVE_COUNT;

struct part_queue {
    large_part parts[MAX_LARGE_PARTS];
    int size = 0;
};

static std::uint64_t part_beyond(int field, field_set part);

// The courses that a queued part adds beyond its field, from the table where
// it is known.
static std::uint64_t queued_beyond(const large_part& p)
{
    std::uint64_t beyond;
    if (memo_find(p.bucket, p.key, beyond)) return beyond;
    beyond = part_beyond(p.field, p.part);
    // A count cut short by a stop is no count.
    if (!search_stopped.load(std::memory_order_relaxed)) memo_store(p.bucket, p.key, beyond);
    return beyond;
}

static std::uint64_t sum_queued(const part_queue& queue)
{
    std::uint64_t count = 0;
    for (int i = 0; i < queue.size; ++i) count += queued_beyond(queue.parts[i]);
    return count;
}

// Splits the free fields next to the knight on `field` into their connected
// parts: small parts are walked at once, large ones queued for the table.
// When every free field is known to be reachable from the knight, a part that
// holds all of the knight's free neighbours holds everything left, and its
// flood can stop right there.
static std::uint64_t split_beyond(int field, field_set free, bool all_reachable, part_queue& queue)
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
        if (field_count(part) < MEMO_MIN_PART || queue.size == MAX_LARGE_PARTS) {
            count += field_count(part) < MEMO_MIN_PART ? walk_beyond(field, part) : part_beyond(field, part);
        } else {
            const std::uint64_t key = memo_key(field, part);
            memo_bucket* bucket = memo_bucket_of(key);
            __builtin_prefetch(bucket);
            queue.parts[queue.size++] = {field, part, key, bucket};
        }
    }
    return count;
}

// Courses beyond the knight on `field` through `part`, a connected set of
// free fields next to it.
static std::uint64_t part_beyond(int field, field_set part)
{
    if (search_stopped.load(std::memory_order_relaxed)) return 0;
    part_queue queue;
    std::uint64_t count = 0;
    field_set next = MOVES[field].targets & part;
    while (next) {
        const int target = std::countr_zero(next);
        next &= next - 1;
        const field_set rest = part & ~bit_of(target);
        ++count;  // the course that ends on target
        // Every field of the connected part reaches target through one of its
        // neighbours, so every field of rest is still reachable from target.
        if (MOVES[target].targets & rest) count += split_beyond(target, rest, true, queue);
    }
    return count + sum_queued(queue);
}

std::uint64_t memo_count_courses(int field, field_set free)
{
    part_queue queue;
    const std::uint64_t count = split_beyond(field, free, false, queue);
    return 1 + count + sum_queued(queue);
}
