#include "platform/clock.h"

#include <chrono>

// Read during static initialisation, before main runs. A steady clock, since
// processor time (std::clock on Linux) would leave out every wait.
static const std::chrono::steady_clock::time_point PROGRAM_START = std::chrono::steady_clock::now();

long clock_milliseconds()
{
    const auto since = std::chrono::steady_clock::now() - PROGRAM_START;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
