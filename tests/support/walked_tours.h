// Tours below a search state found the slow and sure way, for checking the
// fast ways against.
#pragma once

#include <cstdint>

// Courses from `field` that visit every field of `free`, walked one by one.
std::uint64_t walk_tours(int field, std::uint64_t free);
