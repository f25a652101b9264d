#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "memo_count/memo_table.h"

// A count is a function of its key, so whatever a reader takes from a
// bucket must be the value stored with that key, never another writer's.
static std::uint64_t value_of(std::uint64_t key) { return key * 1000003 + (key % 7) * 1000; }

// Writers replace each other's entries in one bucket while readers look
// the keys up: a reader that took a key from one store and a value from
// another (a torn entry) fails the test.
TEST(MemoTable, ReadersOfOneHammeredBucketTakeOnlyWholeEntries)
{
    memo_bucket bucket{};
    constexpr std::uint64_t KEYS = 8;  // more than a bucket holds, so entries keep being replaced
    constexpr int WRITERS = 4, READERS = 4;
    constexpr long FINDS = 500000, MOST_READS = 50000000;
    for (std::uint64_t key = 1; key <= KEYS; ++key) memo_store(&bucket, key, value_of(key));
    std::atomic<bool> done{false};
    std::atomic<long> torn{0}, found{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            for (std::uint64_t i = static_cast<std::uint64_t>(w); !done.load(std::memory_order_relaxed); ++i) {
                const std::uint64_t key = 1 + i % KEYS;
                memo_store(&bucket, key, value_of(key));
            }
        });
    for (int r = 0; r < READERS; ++r)
        threads.emplace_back([&, r] {
            for (long i = 0, finds = 0; i < MOST_READS && finds < FINDS; ++i) {
                const std::uint64_t key = 1 + static_cast<std::uint64_t>(i + r) % KEYS;
                std::uint64_t value = 0;
                if (!memo_find(&bucket, key, value)) continue;
                ++finds;
                found.fetch_add(1, std::memory_order_relaxed);
                if (value != value_of(key)) torn.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (int r = 0; r < READERS; ++r) threads[static_cast<std::size_t>(WRITERS + r)].join();
    done = true;
    for (int w = 0; w < WRITERS; ++w) threads[static_cast<std::size_t>(w)].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(found.load(), 0) << "the readers should have found some entries";
}

// An entry keeps the whole key and the whole value: keys that differ only
// in their highest or lowest bit are told apart, the largest value an entry
// holds comes back whole, and a larger one is not stored rather than cut.
TEST(MemoTable, EntriesKeepWholeKeysAndValuesAndRefuseLargerValues)
{
    constexpr std::uint64_t TOP_KEY = (std::uint64_t{1} << MEMO_KEY_BITS) - 1;
    struct example {
        std::uint64_t key;
        std::uint64_t value;
    };
    const example examples[] = {
        {1, MEMO_MOST_VALUE},
        {TOP_KEY, 1},
        {TOP_KEY ^ (std::uint64_t{1} << (MEMO_KEY_BITS - 1)), 0xFFFFFFFF},
        {TOP_KEY - 1, std::uint64_t{1} << 32},
    };
    memo_bucket bucket{};
    for (const example& e : examples) memo_store(&bucket, e.key, e.value);
    for (const example& e : examples) {
        std::uint64_t value = 0;
        EXPECT_TRUE(memo_find(&bucket, e.key, value)) << std::hex << e.key;
        EXPECT_EQ(value, e.value) << std::hex << e.key;
    }
    memo_bucket empty{};
    memo_store(&empty, 2, MEMO_MOST_VALUE + 1);
    std::uint64_t value = 0;
    EXPECT_FALSE(memo_find(&empty, 2, value));
}

// A full bucket gives up its smallest count for a new one and keeps the rest.
TEST(MemoTable, AFullBucketReplacesItsSmallestValue)
{
    memo_bucket bucket{};
    const std::uint64_t values[] = {50, 20, 90, 10, 70};  // key i + 1 holds values[i]
    for (std::uint64_t i = 0; i < 5; ++i) memo_store(&bucket, i + 1, values[i]);
    memo_store(&bucket, 6, 30);
    for (std::uint64_t key = 1; key <= 6; ++key) {
        std::uint64_t value = 0;
        const bool kept = memo_find(&bucket, key, value);
        EXPECT_EQ(kept, key != 4) << "key " << key;
        if (kept) {
            EXPECT_EQ(value, key == 6 ? 30 : values[key - 1]) << "key " << key;
        }
    }
}

// The table grows as it fills, but never past its block: stores of many
// times as many keys as it has buckets leave every key's bucket inside a
// span of the table's size, and the last keys stored are found again.
TEST(MemoTable, AFullTableStaysInItsBlock)
{
    const std::uint64_t buckets = memo_table_bytes() / sizeof(memo_bucket);
    const memo_bucket* lowest = memo_bucket_of(1);
    const memo_bucket* highest = lowest;
    const std::uint64_t keys = 8 * buckets;
    for (std::uint64_t key = 1; key <= keys; ++key) {
        memo_bucket* bucket = memo_bucket_of(key);
        lowest = std::min(lowest, static_cast<const memo_bucket*>(bucket));
        highest = std::max(highest, static_cast<const memo_bucket*>(bucket));
        memo_store(bucket, key, value_of(key));
    }
    EXPECT_LT(static_cast<std::uint64_t>(highest - lowest), buckets);
    int found = 0;
    for (std::uint64_t key = keys - 1000; key <= keys; ++key) {
        std::uint64_t value = 0;
        if (!memo_find(memo_bucket_of(key), key, value)) continue;
        EXPECT_EQ(value, value_of(key));
        ++found;
    }
    EXPECT_GT(found, 900);
}
