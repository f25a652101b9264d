/*
 * Accounts the memory of a count block by block and refuses blocks for which there is no room. A
 * take is booked against the count's budget first, then checked against the container's limit
 * where one applies, and only then allocated; a refusal undoes the booking and returns null.
 * Giving back reverses both the count's figures and the process-wide ones, which the tests read.
 * The counters are atomics because threads share them, while the count that containers charge is
 * set per thread.
 */
#include "frontier_count/frontier_memory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/memory.h"
#include "tuning/tuning.h"

std::uint64_t container_reserve_for(std::uint64_t usable)
{
    // The margin is added after the cap, so the reserve can exceed a small `usable`; callers
    // compare the two before subtracting.
    return std::min(usable / MEMO_MEMORY_SHARE, MEMO_MOST_BYTES) + CONTAINER_MARGIN;
}

std::uint64_t count_budget_for(std::uint64_t usable, memory_bound bound)
{
    std::uint64_t budget = usable / 8 * FRONTIER_BUDGET_EIGHTHS;
    if (bound == memory_bound::own_limit) budget = usable / 8 * FRONTIER_REFUSED_BUDGET_EIGHTHS;
    if (bound == memory_bound::container) {
        const std::uint64_t reserve = container_reserve_for(usable);
        // Zero when the reserve takes everything, as the unsigned difference would wrap. Otherwise
        // one share in CONTAINER_SLACK_SHARE of the rest stays free as well.
        budget = usable > reserve ? (usable - reserve) / CONTAINER_SLACK_SHARE * (CONTAINER_SLACK_SHARE - 1) : 0;
    }
    return std::min(budget, FRONTIER_MOST_BUDGET);
}

// In a container, the bytes the counter may still take before the room is
// read again: half of what the last reading left beside the reserve, so
// that the files are read a few times as a count grows, and often only
// close to the limit.
static std::atomic<std::int64_t> unread_room{0};
static std::mutex reading_lock;

// Whether a container leaves room for `bytes` more beside the reserve.
static bool container_has_room(std::int64_t bytes)
{
    if (!usable_memory_is_container_limit()) return true;
    // The allowance from the last reading is spent without reading again. A take that overdraws it
    // goes on to a new reading, whose result replaces the negative value.
    if (unread_room.fetch_sub(bytes, std::memory_order_relaxed) >= bytes) return true;
    const std::lock_guard<std::mutex> hold(reading_lock);
    const std::uint64_t room = usable_memory_now(), reserve = container_reserve_for(usable_memory());
    const std::int64_t left = room > reserve ? static_cast<std::int64_t>(room - reserve) : 0;
    // With 100 left and 20 asked for, 40 may be taken before the next reading.
    unread_room = left > bytes ? (left - bytes) / 2 : 0;
    return left >= bytes;
}

// Each thread starts with null here and must set its own count through the reference before its
// containers allocate, or they throw std::bad_alloc.
count_memory*& container_memory()
{
    thread_local count_memory* memory = nullptr;
    return memory;
}

// The test hooks: the allocation that fails, counted from when it was set,
// and whether threads may be started.
static std::atomic<std::int64_t> allocations_to_failure{0};
static std::atomic<bool> threads_refused{false};

static std::atomic<bool> failing_from_then{false};

void frontier_count_fail_allocation(long n, bool and_all_after)
{
    failing_from_then = false;
    allocations_to_failure = n;
    // Set last: while the counter is still zero, this flag alone would make allocations fail too
    // early.
    failing_from_then = and_all_after && n > 0;
}
static std::atomic<bool> refused_as_bad_alloc{false};

void frontier_count_refuse_threads(bool refuse, bool as_bad_alloc)
{
    // Stored before the refusal is switched on, so that a thread seeing the refusal also sees its
    // kind.
    refused_as_bad_alloc = as_bad_alloc;
    threads_refused = refuse;
}
bool frontier_count_failure_pending() { return allocations_to_failure.load() > 0; }

void refuse_thread_start_if_told()
{
    if (!threads_refused.load()) return;
    if (refused_as_bad_alloc.load()) throw std::bad_alloc();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Every count's blocks together, for the tests of the one budget.
static std::atomic<std::int64_t> process_held{0};
static std::atomic<std::int64_t> process_peak{0};

std::size_t frontier_count_process_peak() { return static_cast<std::size_t>(process_peak.load()); }
void frontier_count_reset_process_peak() { process_peak = process_held.load(); }

static bool injected_failure()
{
    if (allocations_to_failure.load(std::memory_order_relaxed) <= 0)
        return failing_from_then.load(std::memory_order_relaxed);
    // fetch_sub returns the value before it, so just one thread sees 1 and fails: with n = 3 two
    // allocations pass and the third is refused.
    return allocations_to_failure.fetch_sub(1) == 1;
}

std::uint64_t memory_room_now(const count_memory& memory)
{
    const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(memory.held.load(), 0));
    std::uint64_t room = usable_memory_now();
    if (usable_memory_is_container_limit()) {
        const std::uint64_t reserve = container_reserve_for(usable_memory());
        room = room > reserve ? room - reserve : 0;
    }
    // What the count holds is already missing from the system's reading, so it is added back,
    // stopping at the maximum instead of wrapping. With 300 free, 200 held and a budget of 400 the
    // result is 400.
    const std::uint64_t could = room > UINT64_MAX - held ? UINT64_MAX : room + held;
    return std::min(could, static_cast<std::uint64_t>(std::max<std::int64_t>(memory.budget, 0)));
}

void* memory_take(count_memory& memory, std::size_t bytes, bool beyond_budget)
{
    if (injected_failure()) return nullptr;
    const auto size = static_cast<std::int64_t>(bytes);
    // Booked before allocating, so that threads taking at once cannot each pass the budget on the
    // same remaining room.
    const std::int64_t held = memory.held.fetch_add(size) + size;
    if (!beyond_budget && held > memory.budget) {
        memory.refused.store(held, std::memory_order_relaxed);
        memory.held.fetch_sub(size);
        return nullptr;
    }
    // The container's limit applies even to blocks allowed beyond the budget.
    void* block = !container_has_room(size)     ? nullptr
                  : bytes >= SYSTEM_BLOCK_BYTES ? block_take(bytes)
                                                : std::malloc(bytes);
    if (!block) {
        memory.refused.store(held, std::memory_order_relaxed);
        memory.held.fetch_sub(size);
        return nullptr;
    }
    std::int64_t peak = memory.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this or another thread has stored a
    // value at least as high.
    while (held > peak && !memory.peak.compare_exchange_weak(peak, held)) {}
    const std::int64_t all = process_held.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t all_peak = process_peak.load(std::memory_order_relaxed);
    while (all > all_peak && !process_peak.compare_exchange_weak(all_peak, all)) {}
    return block;
}

void memory_give(count_memory& memory, void* block, std::size_t bytes)
{
    if (!block) return;
    // `bytes` must be the size given to memory_take: it selects the matching way to free the block
    // and is what the accounts are reduced by.
    if (bytes >= SYSTEM_BLOCK_BYTES) block_give(block, bytes);
    else std::free(block);
    memory.held.fetch_sub(static_cast<std::int64_t>(bytes));
    process_held.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
}
