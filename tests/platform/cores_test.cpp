#include "platform/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "search/scheduler.h"
#include "support/program_run.h"

// A process confined to some cores (taskset, a container's CPU set) starts
// no more search threads than it has cores.
TEST(Cores, FollowTheCoresTheProcessMayRunOn)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_cores(), CPU_COUNT(&before));
    keep_to_one_core();
    EXPECT_EQ(usable_cores(), 1);
    EXPECT_EQ(search_threads(), 1);
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(usable_cores(), CPU_COUNT(&before));
}
