// The builds of the memoised count: the same code for any x86-64 (or other)
// processor, and, where the compiler can make one, for those with popcount,
// BMI1 and BMI2.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace memo_walk_portable {
std::uint64_t count_courses(int field, field_set free);
void set_stack_parts(int parts);
int stack_parts_in_use();
}  // namespace memo_walk_portable

#ifdef KNIGHT7_WIDE_MEMO_WALK
namespace memo_walk_wide {
std::uint64_t count_courses(int field, field_set free);
void set_stack_parts(int parts);
int stack_parts_in_use();
}  // namespace memo_walk_wide
#endif
