// The sort of a layer by group on the threads, on layers of many short
// chunks (as many small tasks leave them) and of a few long ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "frontier_count/frontier_run.h"
#include "frontier_count/frontier_tasks.h"

namespace {

struct sort_case {
    int chunks;
    std::size_t most_records;  // of a chunk
    int slots;                 // split on
};

record_key key_of(const narrow_entry& e) { return static_cast<record_key>(e.key_high) << 32 | e.key_low; }

TEST(SortInput, EveryRangeSortedByGroupWithItsOwnRecords)
{
    const sort_case cases[] = {{1, 1, 1}, {300, 200, 2}, {40, 70000, 3}, {1000, 20, 4}, {3, 300000, 1}, {6, 90000, 7}};
    for (const sort_case& c : cases) {
        count_run run;
        run.memory.budget = std::int64_t{1} << 30;
        run.plan_threads = 16;
        run.threads = 3;
        container_memory() = &run.memory;
        {
            worker_pool* pool = pool_start(run);
            ASSERT_NE(pool, nullptr);
            std::mt19937_64 random(static_cast<std::uint64_t>(c.chunks) * 7919 + c.most_records);
            chunk_list layer{&run, {}};
            counted_vector<chunk_range> input;
            std::vector<std::vector<std::pair<record_key, std::uint32_t>>> before;
            for (int i = 0; i < c.chunks; ++i) {
                chunk* made = chunk_add(run, layer);
                const std::size_t n = 1 + random() % c.most_records;
                made->bytes = n * sizeof(narrow_entry);
                made->block = memory_take(run.memory, made->bytes);
                made->size = n;
                made->most_count = 1;
                auto* entries = static_cast<narrow_entry*>(made->block);
                std::vector<std::pair<record_key, std::uint32_t>> keys;
                for (std::size_t j = 0; j < n; ++j) {
                    // Codes 0 .. 15 in slots 0 .. 13, the count telling records apart.
                    const record_key key = random() & ((record_key{1} << 56) - 1);
                    entries[j] = {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32),
                                  static_cast<std::uint32_t>(j)};
                    keys.emplace_back(key, static_cast<std::uint32_t>(j));
                }
                std::sort(keys.begin(), keys.end());
                before.push_back(keys);
                input.push_back({made, 0, n});
            }
            const group_split g = split_on(0b10110100110010u, c.slots, 1u << 30);
            const counted_vector<std::size_t> sizes = sort_input(run, pool, input, g);
            // Each range the sort gave back is sorted by group (a long chunk
            // in pieces, each sorted), each chunk holds its own records
            // still, and the sizes are what the chunks hold.
            std::vector<std::size_t> counted(g.groups, 0);
            for (const chunk_range& r : input) {
                const auto* entries = static_cast<const narrow_entry*>(r.of->block);
                for (std::size_t j = r.begin; j < r.end; ++j) {
                    const unsigned group = record_group(key_of(entries[j]), g.slots, g.slot_count);
                    if (j > r.begin) {
                        ASSERT_LE(record_group(key_of(entries[j - 1]), g.slots, g.slot_count), group)
                            << c.chunks << " chunks, at " << j;
                    }
                    ++counted[group];
                }
            }
            for (int i = 0; i < c.chunks; ++i) {
                const chunk& made = *layer.chunks[static_cast<std::size_t>(i)];
                const auto* entries = static_cast<const narrow_entry*>(made.block);
                // Each key with its own count.
                std::vector<std::pair<record_key, std::uint32_t>> keys;
                for (std::size_t j = 0; j < made.size; ++j) keys.emplace_back(key_of(entries[j]), entries[j].count);
                std::sort(keys.begin(), keys.end());
                EXPECT_EQ(keys, before[static_cast<std::size_t>(i)]) << c.chunks << " chunks, chunk " << i;
            }
            EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.end()), counted) << c.chunks << " chunks";
            // The pieces of one group are that group's records, all of them.
            const unsigned k = g.groups / 2;
            std::size_t of_k = 0;
            for (const chunk_range& r : group_ranges(input, g, k, k))
                for (std::size_t j = r.begin; j < r.end; ++j) {
                    const auto* entries = static_cast<const narrow_entry*>(r.of->block);
                    EXPECT_EQ(record_group(key_of(entries[j]), g.slots, g.slot_count), k);
                    ++of_k;
                }
            EXPECT_EQ(of_k, counted[k]) << c.chunks << " chunks";
            pool_stop(run, pool);
        }
        container_memory() = nullptr;
    }
}

}  // namespace
