// The memoised count once more, built for processors with popcount and the
// bit manipulation instructions BMI1 and BMI2 (see CMakeLists.txt); used only
// where the processor has them.
#define MEMO_WALK_BUILD memo_walk_wide
#include "memo_count/memo_walk.cpp"
