// Tables and layers of the frontier counter: a layer (the records after
// one step) is split into shards by a hash of the record; each shard of the
// layer being made is an open-addressing table, packed into a list once the
// step is done. Memory is accounted against the budget as it is taken.
#include <cstdlib>
#include <cstring>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_run.h"
#include "platform/memory.h"

// Memory is always taken; past the budget the step under way is marked.
void take_memory(count_run& run, std::size_t bytes)
{
    const auto add = static_cast<std::int64_t>(bytes);
    const std::int64_t held = run.memory_held.fetch_add(add) + add;
    std::int64_t peak = run.memory_peak.load(std::memory_order_relaxed);
    while (held > peak && !run.memory_peak.compare_exchange_weak(peak, held)) {}
    if (!run.ignore_budget && held > static_cast<std::int64_t>(frontier_count_budget))
        run.over_budget.store(true, std::memory_order_relaxed);
}

void give_memory(count_run& run, std::size_t bytes) { run.memory_held.fetch_sub(static_cast<std::int64_t>(bytes)); }

// Zeroed by writing rather than by calloc: a first read of a fresh page
// maps the shared zero page, and the write after it costs a copy and a
// flush of every core's address cache.
static entry* zeroed_entries(std::size_t n)
{
    auto* block = static_cast<entry*>(std::malloc(n * sizeof(entry)));
    if (!block) return nullptr;
    ask_for_huge_pages(block, n * sizeof(entry));
    std::memset(static_cast<void*>(block), 0, n * sizeof(entry));
    return block;
}

// False when the system has no room left: the step under way is then
// marked, and the table stays as it was.
bool table_open(count_run& run, shard_table& table, std::size_t capacity)
{
    entry* slots = zeroed_entries(capacity);
    if (!slots) {
        run.out_of_memory.store(true, std::memory_order_relaxed);
        run.over_budget.store(true, std::memory_order_relaxed);
        return false;
    }
    take_memory(run, capacity * sizeof(entry));
    table.slots = slots;
    table.capacity = capacity;
    table.used = 0;
    return true;
}

// Doubles the table once it is three quarters full; false when there was
// no room for that.
bool table_make_room(count_run& run, shard_table& table)
{
    if ((table.used + 1) * 4 <= table.capacity * 3) return true;
    entry* old = table.slots;
    const std::size_t old_capacity = table.capacity;
    if (!table_open(run, table, old_capacity * 2)) return false;
    for (std::size_t i = 0; i < old_capacity; ++i)
        if (old[i].key) table_put(table, ~old[i].key, mix(~old[i].key), old[i].count);
    std::free(old);
    give_memory(run, old_capacity * sizeof(entry));
    return true;
}

// The table's records moved to its front and the rest given back.
shard_list table_to_list(count_run& run, shard_table& table)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < table.capacity; ++i)
        if (table.slots[i].key) table.slots[n++] = {~table.slots[i].key, table.slots[i].count};
    const std::size_t kept = std::max<std::size_t>(n, 1);
    auto* items = static_cast<entry*>(std::realloc(table.slots, kept * sizeof(entry)));
    if (!items) {
        items = table.slots;  // shrinking in place failed; keep the larger block
    } else {
        give_memory(run, (table.capacity - kept) * sizeof(entry));
    }
    const shard_list list{items, n};
    table.slots = nullptr;
    table.capacity = 0;
    return list;
}

void layer_free(count_run& run, layer& l)
{
    if (l.owned)
        for (shard_list& s : l.shards) {
            if (!s.items) continue;
            std::free(s.items);
            give_memory(run, std::max<std::size_t>(s.size, 1) * sizeof(entry));
        }
    l.shards.clear();
    l.total = 0;
}

table_set tables_for(std::size_t expected)
{
    const std::size_t count =
        std::bit_ceil(std::clamp<std::size_t>(2 * expected / FRONTIER_SHARD_RECORDS, 1, FRONTIER_MOST_SHARDS));
    const std::size_t first_capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 4 / 3 / count));
    return {std::unique_ptr<shard_table[]>(new shard_table[count]), count, 64 - std::countr_zero(count),
            first_capacity};
}

// The tables packed into a layer, or given back.
layer tables_to_layer(count_run& run, table_set& set, bool keep)
{
    layer out;
    out.shards.assign(set.count, shard_list{nullptr, 0});
    out.owned = true;
    std::atomic<std::size_t> next_table{0};
    on_threads(std::min<int>(run.thread_count, static_cast<int>(set.count)), [&](int) {
        for (std::size_t d; (d = next_table.fetch_add(1)) < set.count;) {
            shard_table& table = set.tables[d];
            if (!table.slots) continue;
            if (keep) {
                out.shards[d] = table_to_list(run, table);
                continue;
            }
            std::free(table.slots);
            give_memory(run, table.capacity * sizeof(entry));
            table.slots = nullptr;
        }
    });
    for (const shard_list& list : out.shards) out.total += list.size;
    if (!keep) out.shards.clear();
    return out;
}
