// The time left of a large count from its history of records done and
// records in all, moment by moment.
#include "status/time_left.h"

#include <gtest/gtest.h>

#include <functional>

// A count seen every 100 ms up to `until_ms`, its records done and its
// estimate of all records at each moment given by the functions.
static count_history history_of(long until_ms, const std::function<double(long)>& done,
                                const std::function<double(long)>& whole)
{
    count_history history;
    history_clear(history);
    for (long ms = 100; ms <= until_ms; ms += 100) history_note(history, {ms, done(ms), whole(ms)});
    return history;
}

TEST(TimeLeft, FromTheRecordsAndHowTheirEstimateRises)
{
    const auto steady = [](long ms) { return 0.1 * static_cast<double>(ms); };  // 100 records a second
    const auto fixed = [](long) { return 1000.0; };
    // An estimate of all records short by 45 % of the records left, as the
    // first groups of a count leave it: 1000 in the end, 100 a second, so
    // 10 s in all; the share's pace alone would say 4 s at 4 s.
    const auto rising = [&](long ms) { return 1000.0 - 0.45 * (1000.0 - steady(ms)); };
    // 100 records a second for 2 s, 50 from then on: the first quarter of
    // the time is left out of the pace.
    const auto slowing = [](long ms) { return ms <= 2000 ? 0.1 * ms : 200.0 + 0.05 * (ms - 2000); };
    struct {
        const char* why;
        long until_ms;
        std::function<double(long)> done, whole;
        long now_ms;
        long seconds;
    } cases[] = {
        {"steady, the whole known", 5000, steady, fixed, 5000, 5},
        {"a while after the last moment", 5000, steady, fixed, 6000, 4},
        {"the estimate rises", 4000, steady, rising, 4000, 6},
        {"the pace falls", 6000, slowing, fixed, 6000, 11},
        {"too early in the count", 1900, steady, fixed, 1900, -1},
        {"under a tenth done", 5000, [](long ms) { return 0.01 * ms; }, fixed, 5000, -1},
        {"standing still too long", 5000, steady, fixed, 7100, -1},
        {"too near the end for whole seconds", 7500, steady, fixed, 7500, -1},
        {"all done", 10000, steady, fixed, 10000, -1},
    };
    for (const auto& c : cases) {
        const count_history history = history_of(c.until_ms, c.done, c.whole);
        EXPECT_EQ(history_seconds_left(history, c.now_ms), c.seconds) << c.why;
    }
}

// Thinned out when full, the history still spans the whole count: its
// pace is that of the last three quarters of 200 s (20 records a second
// for the first 100 s, 10 after), not of the last moments kept.
TEST(TimeLeft, LongCountKeepsItsSpan)
{
    const count_history history = history_of(
        200000, [](long ms) { return ms <= 100000 ? 0.02 * ms : 2000.0 + 0.01 * (ms - 100000); },
        [](long) { return 5000.0; });
    EXPECT_NEAR(history_seconds_left(history, 200000), 150, 1);
}
