// The ending of a run whose count found no memory even for its smallest
// part: the search stopped short, so its step count and outcome are unknown.
#pragma once

#include <cstdint>
#include <string>

// True when a count of this run ran out of memory.
bool count_ran_short_of_memory();

// "1.2 GiB" from 1 GiB on, "300 MiB", "12 KiB", "40 bytes" below.
std::string form_bytes(std::uint64_t bytes);

// What the count needed and what it could have had: "12 KiB needed, 4 KiB
// available"; where the system refused it within the room it seemed to
// have, "12 KiB refused by the system with 1 MiB seemingly available".
std::string shortage_figures(std::uint64_t needed, std::uint64_t available);

// Says on standard error what the count needed and what there was.
void report_memory_shortage();
