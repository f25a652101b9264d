#include "platform/clock.h"

#include <ctime>

// The runtime's clock counts wall-clock time from the start of the process.
long clock_milliseconds() { return static_cast<long>(std::clock() * 1000LL / CLOCKS_PER_SEC); }
