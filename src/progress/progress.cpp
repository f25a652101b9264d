#include "progress/progress.h"

std::atomic<std::uint64_t> progress_steps{0};
std::atomic<std::uint64_t> progress_steps_done{0};
std::atomic<std::int32_t> progress_tours{0};
std::atomic<std::uint64_t> progress_count_done{0};
std::atomic<std::uint64_t> progress_count_total{0};
