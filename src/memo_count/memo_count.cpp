/*
 * Passes each count to one of two builds of the same walk, picked anew per call from what the
 * processor runs and a test switch, and keeps the test knobs of both builds in step.
 */
#include "memo_count/memo_count.h"

#include <atomic>

#include "memo_count/memo_walk.h"

// The wide build where this processor runs it: the counts take about 5 %
// less time there (a1 with 1,000,000 tours: 5.0 s against 5.3 s).
static bool wide_build_runs()
{
#ifdef KNIGHT7_WIDE_MEMO_WALK
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

static std::atomic<bool> wide_allowed{true};

// The processor is asked once, on the first call; the switch is read every time, so a change takes
// effect from the next count on.
static bool use_wide_build()
{
    static const bool runs = wide_build_runs();
    return runs && wide_allowed.load(std::memory_order_relaxed);
}

std::uint64_t memo_count_courses(int field, field_set free)
{
#ifdef KNIGHT7_WIDE_MEMO_WALK
    if (use_wide_build()) return memo_walk_wide::count_courses(field, free);
#endif
    return memo_walk_portable::count_courses(field, free);
}

void set_memo_stack_parts(int parts)
{
    // Both builds get the limit, so it still holds after the switch changes builds.
    memo_walk_portable::set_stack_parts(parts);
#ifdef KNIGHT7_WIDE_MEMO_WALK
    memo_walk_wide::set_stack_parts(parts);
#endif
}

int memo_stack_parts_in_use()
{
    int parts = memo_walk_portable::stack_parts_in_use();
#ifdef KNIGHT7_WIDE_MEMO_WALK
    parts += memo_walk_wide::stack_parts_in_use();
#endif
    return parts;
}

bool allow_wide_memo_walk(bool allowed)
{
    wide_allowed = allowed;
    // Can be false even after allowing it, where the processor lacks an instruction set or no wide
    // build was compiled in.
    return use_wide_build();
}
