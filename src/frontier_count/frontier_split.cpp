// The frontier counter's budget: a step that goes over it (or that the
// system refuses memory) is done again in parts, its layer split in halves
// that never meet before the frontier narrows again; only a single record
// that cannot be taken through a step ends the count short of memory.
#include <algorithm>
#include <bit>

#include "frontier_count/frontier_count.h"
#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_run.h"
#include "platform/memory.h"

std::atomic<bool> frontier_count_short_of_memory{false};
std::atomic<std::uint64_t> frontier_count_needed_bytes{0};
std::atomic<std::uint64_t> frontier_count_available_bytes{0};

// When even the smallest part of a count finds no memory, the count cannot
// go on, and a wrong count would be worse than none: the count and the
// search stop, and the run says why.
void no_room_left(count_run& run, std::size_t needed)
{
    const std::int64_t held = run.memory_held.load();
    frontier_count_available_bytes = held > 0 ? static_cast<std::uint64_t>(held) : 0;  // what it could hold
    // It was refused more than it held, by a page at least.
    frontier_count_needed_bytes = std::max<std::uint64_t>(needed, frontier_count_available_bytes + PAGE_BYTES);
    frontier_count_short_of_memory = true;
    search_stopped = true;
    run.aborted = true;
}

// A count refused the memory to begin with: nothing held, nothing counted.
void frontier_count_not_started(std::size_t needed)
{
    // What the system still gives, and a page more than that at least.
    const std::uint64_t available = usable_memory();
    frontier_count_available_bytes = available;
    frontier_count_needed_bytes = std::max<std::uint64_t>(needed, available + PAGE_BYTES);
    frontier_count_short_of_memory = true;
    search_stopped = true;
}

// The slots in use in the records after step s.
static std::uint32_t live_after(const count_run& run, int s)
{
    std::uint32_t live = run.plan.step[s].live;
    for (int k = 0; k < run.plan.step[s].leave_count; ++k) live &= ~(1u << run.plan.step[s].leave_slot[k]);
    return live;
}

// Frontier fields of the records after step s.
static int width_after(const count_run& run, int s) { return std::popcount(live_after(run, s)); }

// Where the halves of a layer split before step s meet again: after the
// frontier has grown and come back to where it was, the records are few
// enough to merge. `stop` when that is not before it.
static int meeting_step(const count_run& run, int s, int stop)
{
    const int before = s > 0 ? width_after(run, s - 1) : 0;
    int widest = before;
    for (int j = s; j < stop; ++j) {
        const int width = width_after(run, j);
        widest = std::max(widest, width);
        if (width <= before && width < widest) return j + 1 > s + 1 ? j + 1 : stop;
    }
    return stop;
}

// The slots of the records before step s, those whose fields stay on the
// frontier longest first.
static std::vector<int> slots_by_stay(const count_run& run, int s)
{
    std::uint32_t live = s > 0 ? live_after(run, s - 1) : 0;
    std::vector<int> order;
    for (int j = s; j < run.plan.steps && live; ++j)
        for (int k = 0; k < run.plan.step[j].leave_count; ++k) {
            const int x = run.plan.step[j].leave_slot[k];
            if (live >> x & 1) {
                order.push_back(x);
                live &= ~(1u << x);
            }
        }
    std::reverse(order.begin(), order.end());
    return order;
}

// Which half a record goes to: a hash of how many moves the given slots
// have. Records that differ there cannot become equal while those fields
// stay, so most merges happen inside a half.
static bool upper_half(std::uint64_t key, const std::vector<int>& slots, std::size_t used)
{
    std::uint64_t kinds = 0;
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint64_t v = key >> (4 * slots[i]) & 15;
        kinds = kinds * 3 + (v >= END_GONE ? 2 : v);
    }
    if (used == slots.size()) kinds ^= key;
    return mix(kinds + 0x51) & 1;
}

// The first n records of a shard to the lower half, the rest to the upper.
static void cut_shard(const shard_list& list, std::size_t n, layer& low, layer& high)
{
    low.shards.push_back({list.items, n});
    high.shards.push_back({list.items + n, list.size - n});
    low.total += n;
    high.total += list.size - n;
}

static void split_by_position(layer& whole, layer& low, layer& high)
{
    low = layer{};
    high = layer{};
    for (shard_list& list : whole.shards)
        cut_shard(list, low.total >= whole.total / 2 ? 0 : std::min(list.size, whole.total / 2 - low.total), low, high);
}

// Splits `whole` in place into two halves of at least an eighth each, by
// the kinds of as few long-staying slots as that takes.
static void split_layer(const count_run& run, int s, layer& whole, layer& low, layer& high)
{
    const std::vector<int> slots = slots_by_stay(run, s);
    std::size_t used = std::min<std::size_t>(2, slots.size());
    for (;; used = std::min(slots.size(), used + 2)) {
        std::size_t upper = 0;
        for (const shard_list& list : whole.shards)
            for (std::size_t k = 0; k < list.size; ++k) upper += upper_half(list.items[k].key, slots, used);
        if (upper >= whole.total / 8 && whole.total - upper >= whole.total / 8 && upper && upper < whole.total) break;
        if (used == slots.size()) {
            // Too few kinds to part them: the first half of the records and the rest.
            split_by_position(whole, low, high);
            return;
        }
    }
    low = layer{};
    high = layer{};
    for (shard_list& list : whole.shards) {
        entry* middle = std::partition(list.items, list.items + list.size,
                                       [&](const entry& e) { return !upper_half(e.key, slots, used); });
        cut_shard(list, static_cast<std::size_t>(middle - list.items), low, high);
    }
}

// Takes layer `in` from step s up to step `stop`, where it is added to
// `meeting`, or to the end when there is none. When a step goes over the
// budget, its layer is split in two and each half is taken on alone as far
// as the point where the layers shrink again, where the halves are merged:
// the counts add up because every record's paths are counted apart from all
// others'.
void run_steps(count_run& run, int s, layer in, int stop, table_set* meeting)
{
    while (s < stop && !run.aborted) {
        layer out;
        if (run_step(run, s, in, out)) {
            layer_free(run, in);
            in = std::move(out);
            ++s;
            continue;
        }
        if (run.aborted) break;
        const bool forced = in.total <= 1 || (!run.out_of_memory &&
                                              run.step_took < static_cast<std::int64_t>(frontier_count_budget / 16));
        if (forced) {
            // One record cannot be split, and when what is held already
            // fills the budget, splitting further frees nothing: this step
            // takes what it needs.
            run.ignore_budget = true;
            run_step(run, s, in, out);
            run.ignore_budget = false;
            if (run.out_of_memory) {
                no_room_left(run, static_cast<std::size_t>(run.step_took));
                break;
            }
            layer_free(run, in);
            in = std::move(out);
            ++s;
            continue;
        }
        ++frontier_count_parts_made;
        layer low, high;
        split_layer(run, s, in, low, high);
        const int meet = meeting_step(run, s, stop);
        if (meet == stop) {
            run_steps(run, s, std::move(low), stop, meeting);
            run_steps(run, s, std::move(high), stop, meeting);
            layer_free(run, in);
            return;
        }
        table_set halves = tables_for(in.total);
        run_steps(run, s, std::move(low), meet, &halves);
        run_steps(run, s, std::move(high), meet, &halves);
        layer_free(run, in);
        in = tables_to_layer(run, halves, !run.aborted);
        s = meet;
    }
    if (meeting && !run.aborted) {
        // Merging cannot stop halfway, so it takes what it needs.
        run.ignore_budget = true;
        fill_tables(run, in, nullptr, *meeting);
        run.ignore_budget = false;
        if (run.out_of_memory) no_room_left(run, static_cast<std::size_t>(in.total * sizeof(entry)));
    }
    layer_free(run, in);
}
