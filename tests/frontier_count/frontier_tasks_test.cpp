// The sort of a layer by group on the threads, on layers of many short
// chunks (as many small tasks leave them) and of a few long ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "frontier_count/frontier_memory.h"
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

// Records of random codes in slots 0 .. 13, each count its place, so that
// records of equal keys are told apart.
template <class E>
std::vector<E> random_records(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<E> records(n);
    for (std::size_t j = 0; j < n; ++j) {
        const record_key key = random() & ((record_key{1} << 56) - 1);
        if constexpr (sizeof(E) == sizeof(wide_entry)) records[j] = {key, j};
        else
            records[j] = {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32),
                          static_cast<std::uint32_t>(j)};
    }
    return records;
}

template <class E>
record_key entry_key(const E& e)
{
    if constexpr (sizeof(E) == sizeof(wide_entry)) return e.key;
    else return key_of(e);
}

// The groups worked out once into tags place each record where working
// them out again at each look does (the way taken without room for the
// tags), and both leave the range sorted by group; one scratch serves
// ranges long and short in turn.
template <class E>
void sort_with_tags_as_without()
{
    struct range_case {
        std::size_t records;
        int slots;
    };
    const range_case cases[] = {{0, 2}, {1, 1}, {5000, 7}, {7, 3}, {120000, 7}, {30000, 4}, {2, 7}, {65536, 5}};
    count_run run;
    run.memory.budget = std::int64_t{1} << 30;
    container_memory() = &run.memory;
    {
        group_sort_scratch kept;
        for (const range_case& c : cases) {
            const group_split g = split_on(0b11011001010110u, c.slots, std::size_t{1} << 30);
            std::vector<E> tagged = random_records<E>(c.records, c.records * 31 + static_cast<unsigned>(c.slots));
            std::vector<E> untagged = tagged;
            counted_vector<std::size_t> tagged_sizes(g.groups, 0), untagged_sizes(g.groups, 0);
            sort_by_group(tagged.data(), c.records, g, tagged_sizes, kept);
            EXPECT_TRUE(kept.tagged);
            {
                // The scratch's first allocations are its positions, the third its tags.
                group_sort_scratch refused;
                frontier_count_fail_allocation(3);
                sort_by_group(untagged.data(), c.records, g, untagged_sizes, refused);
                frontier_count_fail_allocation(0);
                // No records want no tags.
                EXPECT_EQ(refused.tagged, c.records == 0) << c.records << " records";
            }
            EXPECT_EQ(tagged_sizes, untagged_sizes) << c.records << " records";
            for (std::size_t j = 0; j < c.records; ++j) {
                ASSERT_EQ(entry_key(tagged[j]), entry_key(untagged[j])) << c.records << " records, at " << j;
                ASSERT_EQ(tagged[j].count, untagged[j].count) << c.records << " records, at " << j;
                if (j > 0) {
                    ASSERT_LE(record_group(entry_key(tagged[j - 1]), g.slots, g.slot_count),
                              record_group(entry_key(tagged[j]), g.slots, g.slot_count))
                        << c.records << " records, at " << j;
                }
            }
        }
    }
    container_memory() = nullptr;
}

TEST(SortByGroup, TagsPlaceRecordsAsWorkingGroupsOutAgain)
{
    sort_with_tags_as_without<narrow_entry>();
    sort_with_tags_as_without<wide_entry>();
}

}  // namespace
