/*
 * Holds the progress figures that threads share through atomics, without a lock. count_figures_now
 * takes a snapshot, reading again when another count begins meanwhile. Live steps go a separate
 * way, kept per thread: show_live_steps_with installs a receiver and clears the base, so
 * count_begins must come after it, and count_steps_so_far then passes on their sum.
 */
#include "progress/progress.h"

std::atomic<std::uint64_t> progress_steps{0};
std::atomic<std::uint64_t> progress_steps_live{0};
std::atomic<std::int32_t> progress_tours{0};
std::atomic<std::uint64_t> progress_count_done{0};
std::atomic<std::uint64_t> progress_count_total{0};
std::atomic<std::uint64_t> progress_count_estimate{0};
std::atomic<long> progress_count_start_ms{0};
std::atomic<std::uint64_t> progress_count_records{0};
std::atomic<std::uint64_t> progress_count_whole{0};
std::atomic<int> progress_count_number{0};
std::atomic<bool> progress_search_is_count{false};

// A count stores its number after its cleared figures and before its total,
// and clears its total first as it ends: with the same number before and
// after, the total read last says whether the share read before it is
// this count's.
count_figures count_figures_now()
{
    for (;;) {
        const int number = progress_count_number.load(std::memory_order_seq_cst);
        const std::uint64_t done = progress_count_done.load(std::memory_order_seq_cst);
        const std::uint64_t estimate = progress_count_estimate.load(std::memory_order_seq_cst);
        const long start = progress_count_start_ms.load(std::memory_order_seq_cst);
        const std::uint64_t records = progress_count_records.load(std::memory_order_seq_cst);
        const std::uint64_t whole = progress_count_whole.load(std::memory_order_seq_cst);
        const std::uint64_t total = progress_count_total.load(std::memory_order_seq_cst);
        // With total 0 the share and records are zeroed too, while number and start keep what was
        // read.
        if (progress_count_number.load(std::memory_order_seq_cst) == number)
            return {number,           total ? done : 0, total, total ? estimate : 0, start, total ? records : 0,
                    total ? whole : 0};
    }
}

void raise_figure(std::atomic<std::uint64_t>& figure, std::uint64_t value)
{
    std::uint64_t shown = figure.load(std::memory_order_relaxed);
    // A failed exchange reloads `shown`: raising 5 to 8 while another thread stores 9 ends the
    // loop and leaves 9.
    while (shown < value && !figure.compare_exchange_weak(shown, value, std::memory_order_relaxed)) {}
}

static thread_local live_steps_shower thread_shower = nullptr;
static thread_local void* thread_owner = nullptr;
static thread_local std::uint64_t steps_before_count = 0;

void show_live_steps_with(live_steps_shower shower, void* owner)
{
    thread_shower = shower;
    thread_owner = owner;
    steps_before_count = 0;
}

// Replaces the base rather than adding to it.
void count_begins(std::uint64_t steps) { steps_before_count = steps; }

// `steps` is the count's running total, not an increment: base 1000 and 250 give 1250.
void count_steps_so_far(std::uint64_t steps)
{
    if (thread_shower) thread_shower(thread_owner, steps_before_count + steps);
}
