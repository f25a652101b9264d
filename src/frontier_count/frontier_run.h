// What the frontier counter's files share: the records' tables and
// layers, one count's run and the functions that pass between the files
// (plan and order in frontier_plan, records in frontier_record.h, one step
// in frontier_step, tables and layers in frontier_layers, budget and
// splitting in frontier_split, the entry points in frontier_count).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "frontier_count/frontier_plan.h"
#include "platform/signal_hold.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

inline static bool count_stopped() { return search_stopped.load(std::memory_order_relaxed); }

struct entry {
    std::uint64_t key;
    std::uint64_t count;
};

// A shard of a finished layer, its records packed.
struct shard_list {
    entry* items;
    std::size_t size;
};

struct layer {
    std::vector<shard_list> shards;
    std::size_t total = 0;
    bool owned = false;  // the arrays are this layer's to free
};

// A shard of the layer being made: an open-addressing table whose slots hold
// the complement of their key, so that 0 marks an empty slot and zeroed
// memory is an empty table.
struct shard_table {
    entry* slots = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::mutex lock;
};

// One count: what its threads share.
struct count_run {
    count_plan plan;
    bool tours_only = false;
    bool publish_progress = false;
    bool ignore_budget = false;
    int thread_count = 1;
    std::atomic<std::int64_t> memory_held{0};
    std::atomic<std::int64_t> memory_peak{0};
    std::atomic<bool> over_budget{false};
    std::atomic<bool> out_of_memory{false};  // the system refused memory in the step under way
    bool aborted = false;
    std::int64_t step_took = 0;  // bytes the last step took
    std::uint64_t finished = 0;  // completed paths of the steps kept
};

inline std::uint64_t mix(std::uint64_t key)
{
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ULL;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ULL;
    return key ^ (key >> 32);
}

// The tables of a layer being made, one per shard.
struct table_set {
    std::unique_ptr<shard_table[]> tables;
    std::size_t count;
    int shard_shift;
    std::size_t first_capacity;
};

inline void table_put(shard_table& table, std::uint64_t key, std::uint64_t hash, std::uint64_t count)
{
    const std::uint64_t stored = ~key;
    std::size_t i = hash & (table.capacity - 1);
    for (;;) {
        entry& e = table.slots[i];
        if (e.key == stored) {
            e.count += count;
            return;
        }
        if (e.key == 0) {
            e = {stored, count};
            ++table.used;
            return;
        }
        i = (i + 1) & (table.capacity - 1);
    }
}

// Runs work(t) for t = 0 .. threads - 1, thread 0 being the caller, which
// alone takes the signals that end the program. Where the system refuses a
// thread, the caller runs the shares of those missing after the others.
template <class work_fn>
void on_threads(int threads, const work_fn& work)
{
    // Memory refused to a helper ends the work as it would on the calling
    // thread: the exception goes on from there, once every helper is done.
    std::atomic<bool> refused{false};
    const auto guarded = [&work, &refused](int t) {
        try {
            work(t);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back([&guarded, t] {
                keep_ending_signals_away();
                guarded(t);
            });
    } catch (const std::exception&) {}
    guarded(0);
    for (std::thread& h : helpers) h.join();
    for (int t = static_cast<int>(helpers.size()) + 1; t < threads; ++t) guarded(t);
    if (refused) throw std::bad_alloc();
}

// Between the files.
// The least a refused count is taken to have asked for beyond what it held.
inline constexpr std::size_t PAGE_BYTES = 4096;
void no_room_left(count_run& run, std::size_t needed);
void take_memory(count_run& run, std::size_t bytes);
void give_memory(count_run& run, std::size_t bytes);
bool table_open(count_run& run, shard_table& table, std::size_t capacity);
bool table_make_room(count_run& run, shard_table& table);
void layer_free(count_run& run, layer& l);
table_set tables_for(std::size_t expected);
layer tables_to_layer(count_run& run, table_set& set, bool keep);
bool fill_tables(count_run& run, const layer& in, const plan_step* step, table_set& out);
bool run_step(count_run& run, int s, const layer& in, layer& out);
void run_steps(count_run& run, int s, layer in, int stop, table_set* meeting);
