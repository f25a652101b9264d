// The memory of one count: every block it takes is accounted against its
// budget, and a block the budget or the system refuses comes back as
// nullptr (or std::bad_alloc from the containers), which makes the work go
// in smaller parts. Large blocks come straight from the system and go back
// to it when given up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

struct count_memory {
    std::atomic<std::int64_t> held{0};
    std::atomic<std::int64_t> peak{0};
    std::int64_t budget = 0;
    // What the count would have held with the last block refused, by the
    // budget or the system: what it needed just then.
    std::atomic<std::int64_t> refused{0};
};

// A block of `bytes` for the count, or nullptr when the budget or the system
// has no room; `beyond_budget` takes it even past the budget.
void* memory_take(count_memory& memory, std::size_t bytes, bool beyond_budget = false);
void memory_give(count_memory& memory, void* block, std::size_t bytes);

// What bounds the memory the process may use: the machine, the process's
// own limits (past which an allocation is refused) or a container's (past
// which the kernel ends the process).
enum class memory_bound { machine, own_limit, container };

// The counter's budget out of `usable` bytes so bounded.
std::uint64_t count_budget_for(std::uint64_t usable, memory_bound bound);
// In a container: what the rest of the process may still come to take,
// which the counter leaves free.
std::uint64_t container_reserve_for(std::uint64_t usable);

// Test hooks: the n-th allocation of the counter from now on fails (0: none),
// and with `and_all_after` every one after it too;
// threads of a count cannot be started; whether the failure set is still to
// come.
void frontier_count_fail_allocation(long n, bool and_all_after = false);
void frontier_count_refuse_threads(bool refuse, bool as_bad_alloc = false);
bool frontier_count_failure_pending();
// Tests: the most bytes that all counts of the process held at once since
// the last reset (blocks past the budget for their bookkeeping included).
std::size_t frontier_count_process_peak();
void frontier_count_reset_process_peak();

// Throws as a refused thread start does, when the test hook says so.
void refuse_thread_start_if_told();

// What a count could have had at this moment: what the system still gives
// and what the count holds itself, within its budget.
std::uint64_t memory_room_now(const count_memory& memory);

// The count whose memory the containers of the thread account.
count_memory*& container_memory();

// Containers of a count: their memory is accounted like the blocks, and a
// refused one throws std::bad_alloc.
template <class T>
struct counted_allocator {
    using value_type = T;
    counted_allocator() = default;
    template <class U>
    counted_allocator(const counted_allocator<U>&)
    {}
    T* allocate(std::size_t n)
    {
        void* block = container_memory() ? memory_take(*container_memory(), n * sizeof(T), true) : nullptr;
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) { memory_give(*container_memory(), block, n * sizeof(T)); }
    friend bool operator==(const counted_allocator&, const counted_allocator&) { return true; }
};
