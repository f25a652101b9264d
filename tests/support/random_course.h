// Search states from random courses, for tests and benchmarks: the knight on
// the last field of a course, the fields it has not visited free.
#pragma once

#include <cstdint>
#include <random>

struct course_end {
    int field;
    std::uint64_t free;
};

// A random course from `start` that leaves `left` fields free. Moves prefer
// fields with few onward moves, as in Warnsdorff's rule, so that courses get
// long; ties and a few moves go at random. False when the course got stuck
// first.
bool random_course(std::mt19937& random, int start, int left, course_end& out);

// The same from random starts, until one course gets that far.
course_end random_cut_course(std::mt19937& random, int left);
