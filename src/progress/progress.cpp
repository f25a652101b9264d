#include "progress/progress.h"

std::atomic<std::uint64_t> progress_steps{0};
std::atomic<std::uint64_t> progress_steps_done{0};
std::atomic<std::uint64_t> progress_count_steps{0};
std::atomic<std::int32_t> progress_tours{0};
std::atomic<std::uint64_t> progress_count_done{0};
std::atomic<std::uint64_t> progress_count_total{0};

void raise_steps_done(std::uint64_t steps)
{
    std::uint64_t done = progress_steps_done.load(std::memory_order_relaxed);
    while (done < steps && !progress_steps_done.compare_exchange_weak(done, steps, std::memory_order_relaxed)) {}
}
