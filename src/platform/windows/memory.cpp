#include "platform/memory.h"

#include <windows.h>

#include <algorithm>

// What can be taken without swapping and still committed, and in a 32-bit
// process no more than its address space has free.
static std::uint64_t read_usable_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    std::uint64_t room = std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailPageFile);
    if (sizeof(void*) == 4) room = std::min<std::uint64_t>(room, status.ullAvailVirtual);
    return room;
}

std::uint64_t usable_memory_now() { return read_usable_memory(); }

std::uint64_t usable_memory()
{
    static const std::uint64_t usable = read_usable_memory();
    return usable;
}

// Not asked for: the counter keeps its smaller share here.
bool usable_memory_is_refused_past() { return false; }
bool usable_memory_is_container_limit() { return false; }

void* reserve_table_memory(std::size_t bytes)
{
    // Committed pages read as zero and are only backed once touched.
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    void* block = VirtualAlloc(nullptr, bytes + HUGE_PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<void*>((start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1));
}

// Large pages need a privilege that a console program does not hold.
void ask_for_huge_pages(void*, std::size_t) {}

void* block_take(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void block_give(void* block, std::size_t)
{
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}
