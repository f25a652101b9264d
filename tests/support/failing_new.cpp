// knight7 with an operator new that refuses one allocation: the n-th of the
// run (KNIGHT7_FAIL_NEW=n) throws std::bad_alloc, or gives nullptr where
// nothrow was asked, as a process at its memory limit would see. With
// KNIGHT7_COUNT_NEW=path the number of allocations made is written there at
// exit, so that a test knows how many there are to fail in turn.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "run/run.h"

// One counter serves the plain, array, nothrow and aligned forms alike, so a request's number is
// its place among them all, across threads. It is constant-initialized, so allocations made by
// static constructors before main count too.
static std::atomic<long> allocations{0};
// Request numbers start at 1, so -1 matches none. It is set in main, so requests made earlier are
// counted but not refused.
static long fail_at = -1;

static void* allocate(std::size_t size, bool nothrow)
{
    // fetch_add gives the value before the addition, hence the + 1: with fail_at 3, the third
    // request gets 2 back and is refused, and the fourth passes. Relaxed order is enough, as
    // threads need only distinct numbers.
    if (allocations.fetch_add(1, std::memory_order_relaxed) + 1 == fail_at) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    // malloc(0) may give nullptr, which would pass for a failure; operator new owes a non-null
    // pointer even for size 0.
    void* block = std::malloc(size ? size : 1);
    if (!block && !nothrow) throw std::bad_alloc();
    return block;
}

static void* allocate_aligned(std::size_t size, std::align_val_t align, bool nothrow)
{
    if (allocations.fetch_add(1, std::memory_order_relaxed) + 1 == fail_at) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    const std::size_t alignment = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at
    // 64 become 163 / 64 * 64 = 128.
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!block && !nothrow) throw std::bad_alloc();
    return block;
}

void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align, false); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align, false); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocate_aligned(size, align, true);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocate_aligned(size, align, true);
}
// free takes blocks from both malloc and aligned_alloc, and ignores nullptr, so every form of
// delete can share it.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

static const char* count_path = nullptr;

static void write_count()
{
    if (std::FILE* out = std::fopen(count_path, "w")) {
        std::fprintf(out, "%ld\n", allocations.load());
        std::fclose(out);
    }
}

int main(int argc, char** argv)
{
    // Text that is not a number gives 0, which refuses nothing.
    if (const char* n = std::getenv("KNIGHT7_FAIL_NEW")) fail_at = std::atol(n);
    count_path = std::getenv("KNIGHT7_COUNT_NEW");
    const int status = run_program(argc, argv);
    // Reached only if run_program returns.
    if (count_path) write_count();
    return status;
}
