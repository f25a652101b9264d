// The memoised count once more, built for processors with the x86-64-v3
// instructions (see CMakeLists.txt); used only where the processor has them.
#define MEMO_WALK_BUILD memo_walk_wide
#include "memo_count/memo_walk.cpp"
