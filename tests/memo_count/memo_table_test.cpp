#include <gtest/gtest.h>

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
