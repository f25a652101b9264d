/*
 * Holds the one process-wide stop flag, initialised to clear before any code runs.
 */
#include "search_stop/search_stop.h"

std::atomic<bool> search_stopped{false};
