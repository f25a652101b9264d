/*
 * Holds the progress figures that threads share, with a lock-free raise that never lowers one.
 */
#include "progress/progress.h"

std::atomic<std::uint64_t> progress_steps{0};
std::atomic<std::uint64_t> progress_steps_done{0};
std::atomic<std::uint64_t> progress_count_steps{0};
std::atomic<std::int32_t> progress_tours{0};
std::atomic<std::uint64_t> progress_count_done{0};
std::atomic<std::uint64_t> progress_count_total{0};

void raise_figure(std::atomic<std::uint64_t>& figure, std::uint64_t value)
{
    std::uint64_t shown = figure.load(std::memory_order_relaxed);
    // A failed exchange reloads `shown`, so another thread's higher value ends the loop: raising
    // to 5 over 7 keeps 7.
    while (shown < value && !figure.compare_exchange_weak(shown, value, std::memory_order_relaxed)) {}
}

void raise_steps_done(std::uint64_t steps) { raise_figure(progress_steps_done, steps); }
