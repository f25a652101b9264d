#include "memo_count/memo_table.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <mutex>

#include "platform/memory.h"
#include "tuning/tuning.h"

static_assert(sizeof(memo_bucket) == 64, "a bucket fills one cache line");

// Used while the run's table cannot be reserved, and before it is.
static memo_bucket fallback_table[MEMO_LEAST_BYTES / sizeof(memo_bucket)];

static memo_bucket* table = fallback_table;
static std::uint64_t table_buckets = MEMO_LEAST_BYTES / sizeof(memo_bucket);
static int table_shift = 64 - std::bit_width(MEMO_LEAST_BYTES / sizeof(memo_bucket)) + 1;

// The table is used from its start and grows into the reserved block as it
// fills: a short search touches few pages. Entries whose bucket moves with
// the growth are lost, which costs a recount and nothing else.
static std::atomic<std::uint64_t> active_mask{MEMO_LEAST_BYTES / sizeof(memo_bucket) - 1};
static std::atomic<std::uint64_t> stores{0};
static thread_local unsigned unreported_stores = 0;

static std::once_flag prepared;

static std::uint64_t wanted_bytes()
{
    std::uint64_t bytes = MEMO_MOST_BYTES;
    const std::uint64_t share = usable_memory() / MEMO_MEMORY_SHARE;
    while (bytes > MEMO_LEAST_BYTES && bytes > share) bytes /= 2;
    return bytes;
}

static void reserve_table()
{
    for (std::uint64_t bytes = wanted_bytes(); bytes > MEMO_LEAST_BYTES; bytes /= 2) {
        void* block = reserve_table_memory(static_cast<std::size_t>(bytes));
        if (!block) continue;
        table = static_cast<memo_bucket*>(block);
        table_buckets = bytes / sizeof(memo_bucket);
        table_shift = 64 - std::bit_width(table_buckets) + 1;
        return;
    }
}

void prepare_memo_table() { std::call_once(prepared, reserve_table); }

std::uint64_t memo_table_bytes() { return table_buckets * sizeof(memo_bucket); }

memo_bucket* memo_bucket_of(std::uint64_t key)
{
    const std::uint64_t hash = (key * 0x9E3779B97F4A7C15ULL) >> table_shift;
    return &table[hash & active_mask.load(std::memory_order_relaxed)];
}

static constexpr int VALUE_HIGH_BITS = 64 - MEMO_KEY_BITS;  // the value's bits above its low 32 in `high`
static constexpr int BUCKET_ENTRIES = 5;

bool memo_find(const memo_bucket* bucket, std::uint64_t key, std::uint64_t& value)
{
    const std::uint32_t before = bucket->version.load(std::memory_order_acquire);
    if (before & 1) return false;
    for (int i = 0; i < BUCKET_ENTRIES; ++i) {
        const std::uint64_t high = bucket->high[i].load(std::memory_order_acquire);
        if (high >> VALUE_HIGH_BITS != key) continue;
        // Acquire on both halves: the version is read again only after
        // them, and sees any writer whose halves they saw.
        const std::uint64_t low = bucket->low[i].load(std::memory_order_acquire);
        value = (high & ((std::uint64_t{1} << VALUE_HIGH_BITS) - 1)) << 32 | low;
        return bucket->version.load(std::memory_order_relaxed) == before;
    }
    return false;
}

static std::uint64_t value_at(const memo_bucket* bucket, int i)
{
    const std::uint64_t high = bucket->high[i].load(std::memory_order_relaxed);
    return (high & ((std::uint64_t{1} << VALUE_HIGH_BITS) - 1)) << 32 | bucket->low[i].load(std::memory_order_relaxed);
}

static void grow_when_full()
{
    if (++unreported_stores < MEMO_STORES_PER_REPORT) return;
    unreported_stores = 0;
    const std::uint64_t stored =
        stores.fetch_add(MEMO_STORES_PER_REPORT, std::memory_order_relaxed) + MEMO_STORES_PER_REPORT;
    std::uint64_t mask = active_mask.load(std::memory_order_relaxed);
    // About one count for each bucket: time to double.
    if (stored > mask && mask + 1 < table_buckets)
        active_mask.compare_exchange_strong(mask, mask * 2 + 1, std::memory_order_relaxed);
}

void memo_store(memo_bucket* bucket, std::uint64_t key, std::uint64_t value)
{
    assert(key != 0 && key >> MEMO_KEY_BITS == 0);  // 0 marks an unused entry
    if (value > MEMO_MOST_VALUE) return;
    std::uint32_t version = bucket->version.load(std::memory_order_relaxed);
    if ((version & 1) || !bucket->version.compare_exchange_strong(version, version + 1, std::memory_order_acquire,
                                                                  std::memory_order_relaxed))
        return;
    int smallest = 0;  // the larger counts took longer to find
    std::uint64_t smallest_value = value_at(bucket, 0);
    for (int i = 1; i < BUCKET_ENTRIES; ++i) {
        const std::uint64_t other = value_at(bucket, i);
        if (other < smallest_value) {
            smallest = i;
            smallest_value = other;
        }
    }
    // Release: a reader that sees either new half also sees the odd version.
    bucket->high[smallest].store(key << VALUE_HIGH_BITS | value >> 32, std::memory_order_release);
    bucket->low[smallest].store(static_cast<std::uint32_t>(value), std::memory_order_release);
    bucket->version.store(version + 2, std::memory_order_release);
    grow_when_full();
}
