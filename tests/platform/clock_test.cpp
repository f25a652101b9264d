#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Wall-clock time: a sleep counts, though it takes no processor time.
TEST(Clock, CountsTheTimeSpentAsleep)
{
    const long first = clock_milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long second = clock_milliseconds();
    EXPECT_GE(second - first, 300);
}
