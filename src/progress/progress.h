// How far the search has come, for a status display on another thread: the
// search publishes now and then, a reader may look at any time.
#pragma once

#include <atomic>
#include <cstdint>

// Trial steps counted so far and tours reported so far.
extern std::atomic<std::uint64_t> progress_steps;
extern std::atomic<std::int32_t> progress_tours;

// While the exact course counter runs on a whole start field: the edge it has
// reached and how many it takes in all; both 0 when it is not running.
extern std::atomic<std::int32_t> progress_count_edge;
extern std::atomic<std::int32_t> progress_count_edges;
