// The ending of a run whose count found no memory even for its smallest
// part: the search stopped short, so its step count and outcome are unknown.
#pragma once

#include <cstdint>
#include <string>

// True when a count of this run ran out of memory.
bool count_ran_short_of_memory();

// "1.2 GiB" from 1 GiB on, "300 MiB", "12 KiB", "40 bytes" below.
std::string form_bytes(std::uint64_t bytes);

// Says on standard error what the count needed and what there was.
void report_memory_shortage();
