// Counting the courses of a subtree that holds no tour, without walking it
// course by course.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

// The number of courses that begin with the knight on `field` and go on
// through free fields only, the course of this field alone included: the
// number of calls the plain recursion makes in that subtree.
std::uint64_t memo_count_courses(int field, field_set free);

// Test knob: the large parts a thread may keep waiting at once, as if it
// had memory for no more (0: none at all); -1 goes back to MEMO_STACK_PARTS.
void set_memo_stack_parts(int parts);

// Tests: the large parts waiting on the calling thread's stack, of both
// builds; 0 between counts, when each count has given its own back.
int memo_stack_parts_in_use();

// Test knob: false has every count made by the portable build, true (the
// default) by the wide one where the processor runs it. Tells whether the
// wide build is now used.
bool allow_wide_memo_walk(bool allowed);
