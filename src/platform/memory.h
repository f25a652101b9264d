// Large blocks of memory for the search's tables: reserved at once, but a
// page costs memory only once it is first touched.
#pragma once

#include <cstddef>
#include <cstdint>

// The memory this process may take, in bytes, as it stood at the first
// call: the least of the machine's memory, what it can give without
// swapping, a container's limit less what the container uses, and the
// process's own limits less what it holds. UINT64_MAX when nothing bounds it.
std::uint64_t usable_memory();

// The same read afresh: what the process may still take at this moment.
std::uint64_t usable_memory_now();

// Whether that figure is set by the process's own limits, past which the
// system refuses an allocation; past a container's limit or the machine's
// memory it is granted instead, and the process is killed or swaps.
bool usable_memory_is_refused_past();

// Whether it is set by a container's limit (a memory cgroup), past which
// the kernel ends the process instead of refusing an allocation.
bool usable_memory_is_container_limit();

// A zeroed block of `bytes`, aligned to 2 MiB and backed by huge pages where
// the system offers them; nullptr when there is no room. Never freed: the
// tables live for the whole run.
void* reserve_table_memory(std::size_t bytes);

// Asks for huge pages under a large block of the heap where the system
// offers them: far fewer misses of the address translation cache on random
// probes.
void ask_for_huge_pages(void* block, std::size_t bytes);

// Blocks that go back to the system as soon as they are given up, for the
// exact counter's tables and layers: zeroed pages, backed once touched;
// nullptr when the system refuses.
void* block_take(std::size_t bytes);
void block_give(void* block, std::size_t bytes);
