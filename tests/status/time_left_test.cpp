// The time left of a large count from its history of records done and
// records in all, moment by moment.
#include "status/time_left.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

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
    // An estimate of all records short by 35 % of the records left, as the
    // first groups of a count leave it: 1000 in the end, 100 a second, so
    // 10 s in all; the share's pace alone would say 4 s at 4 s.
    const auto rising = [&](long ms) { return 1000.0 - 0.35 * (1000.0 - steady(ms)); };
    // 100 records a second for 2 s, 50 from then on: the pace of the latest
    // stretch, not that of the last three quarters.
    // Rising by 0.6 of a record per record done, 50 records a second: taken
    // as 0.35 at most, 7 s at 8 s (at 0.6, 12 s).
    const auto slow = [](long ms) { return 0.05 * static_cast<double>(ms); };
    const auto rising_fast = [&](long ms) { return 1000.0 - 0.6 * (1000.0 - slow(ms)); };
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
        {"the estimate rises fast", 8000, slow, rising_fast, 8000, 7},
        {"the pace falls", 6000, slowing, fixed, 6000, 12},
        {"in the last quarter of the records", 38000, [](long ms) { return 0.02 * ms; }, fixed, 38000, -1},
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
// pace is that of the last three quarters of 200 s (10 records a second
// for the first 100 s, 20 after), not of the last moments kept.
TEST(TimeLeft, LongCountKeepsItsSpan)
{
    const count_history history = history_of(
        200000, [](long ms) { return ms <= 100000 ? 0.01 * ms : 1000.0 + 0.02 * (ms - 100000); },
        [](long) { return 5000.0; });
    EXPECT_NEAR(history_seconds_left(history, 200000), 120, 1);
}

// Counts on 4 cores as the status line saw them (running ms, records done,
// records in all as then estimated). Every time left shown from a fifth of
// the time on is within 30 % of the time really left, and most moments
// show one.
//
// b3, which ended at 18860 ms: its estimate of all records rose by more
// than a record per record done at first, and its pace fell in the last
// fifth.
static const count_moment B3_ON_4_CORES[] = {
    {1012, 20884926, 230416947},   {1312, 27824587, 235852689},   {1612, 34586284, 266319850},
    {1913, 44304686, 270225492},   {2213, 54241926, 286113534},   {2514, 62309084, 313613289},
    {2820, 72068923, 318977149},   {3120, 82006389, 323083374},   {3420, 91543675, 332562743},
    {3721, 102165135, 334110686},  {4021, 112871587, 341679804},  {4326, 121105458, 356135497},
    {4632, 127905325, 372850505},  {4936, 135034463, 378830691},  {5236, 144167854, 389654391},
    {5536, 153912784, 391674201},  {5837, 163286870, 392743211},  {6137, 172674522, 391177271},
    {6437, 185892703, 391776425},  {6740, 197188093, 391242625},  {7040, 205406458, 427546863},
    {7340, 214331530, 430569123},  {7440, 216947380, 432069275},  {7541, 220959967, 429797463},
    {7841, 231022036, 430868586},  {8144, 238358398, 444717595},  {8444, 246162449, 447616785},
    {8744, 255056102, 449733365},  {9045, 263245018, 457421574},  {9345, 273950697, 457936769},
    {9645, 283806910, 462475605},  {9945, 290735018, 464150040},  {10246, 298985353, 468539960},
    {10546, 308126217, 475060497}, {10846, 318547368, 478694746}, {11146, 328671744, 486594129},
    {11447, 336872125, 490292424}, {11747, 344957244, 497282214}, {12047, 352518630, 502606939},
    {12347, 364336474, 502854989}, {12648, 373625959, 507854500}, {12948, 385235025, 512321106},
    {13248, 399201002, 509937599}, {13548, 413221062, 509669426}, {13852, 425833981, 509807350},
    {14152, 439902492, 510006022}, {14452, 451197211, 505611296}, {14753, 463433386, 509167194},
    {15053, 470179287, 514166690}, {15353, 470858788, 514958141}, {15453, 471502060, 515790092},
    {15553, 471502060, 515790092}, {15653, 472106670, 516635342}, {15753, 472804845, 518670612},
    {15853, 473997866, 520664092}, {16154, 477143437, 522948047}, {16454, 482321677, 524411162},
    {16754, 489686991, 525012339}, {17056, 495264234, 532149947}, {17356, 501091087, 531919915},
    {17656, 509376364, 531978658}, {17957, 515481973, 531943290}, {18260, 521362124, 532522995},
    {18560, 529568527, 533512707},
};

// e2, which ended at 13315 ms: its estimate of all records rose by a
// quarter of a record per record done, and ended about 1.45 times the
// records it then had left.
static const count_moment E2_ON_4_CORES[] = {
    {288, 8494650, 264447000},     {598, 17099000, 308181000},    {892, 26537800, 320411000},
    {1183, 37921000, 321543000},   {1489, 48409300, 326819000},   {1783, 60126600, 328971000},
    {2089, 73742800, 324004000},   {2395, 83642000, 321457000},   {2699, 94238300, 335024000},
    {2994, 103300000, 342882000},  {3286, 114545000, 348690000},  {3590, 124920000, 348991000},
    {3899, 135615000, 351933000},  {4188, 146431000, 347200000},  {4495, 159005000, 352565000},
    {4782, 168799000, 355935000},  {5087, 180914000, 356874000},  {5390, 191842000, 357733000},
    {5694, 202250000, 365451000},  {5983, 212099000, 371838000},  {6294, 222125000, 378782000},
    {6582, 231922000, 383124000},  {6889, 243412000, 387046000},  {7184, 255702000, 390314000},
    {7499, 269847000, 392811000},  {7795, 280101000, 389771000},  {8084, 288789000, 389730000},
    {8388, 301044000, 391041000},  {8680, 310136000, 396967000},  {8988, 320290000, 403170000},
    {9287, 330789000, 404159000},  {9599, 340939000, 409214000},  {9890, 350319000, 415192000},
    {10189, 358191000, 419912000}, {10494, 364635000, 427886000}, {10778, 374652000, 429660000},
    {11092, 389748000, 430186000}, {11390, 397353000, 437101000}, {11692, 403412000, 436808000},
    {11981, 409844000, 436696000}, {12275, 415585000, 436559000}, {12599, 420399000, 436746000},
    {12890, 427510000, 437812000}, {13184, 434474000, 438466000},
};

TEST(TimeLeft, RecordedCountsWithinAThird)
{
    struct {
        const char* field;
        const count_moment* moments;
        std::size_t size;
        long end_ms;
    } counts[] = {
        {"b3", B3_ON_4_CORES, std::size(B3_ON_4_CORES), 18860},
        {"e2", E2_ON_4_CORES, std::size(E2_ON_4_CORES), 13315},
    };
    for (const auto& count : counts) {
        count_history history;
        history_clear(history);
        int shown = 0, moments = 0;
        for (std::size_t i = 0; i < count.size; ++i) {
            const count_moment& moment = count.moments[i];
            history_note(history, moment);
            if (moment.ran_ms < count.end_ms / 5) continue;
            ++moments;
            const long seconds = history_seconds_left(history, moment.ran_ms);
            if (seconds < 0) continue;
            ++shown;
            const double real = (count.end_ms - moment.ran_ms) / 1000.0;
            EXPECT_NEAR(static_cast<double>(seconds), real, 0.3 * real)
                << count.field << " at " << moment.ran_ms << " ms";
        }
        EXPECT_GT(2 * shown, moments) << count.field;
    }
}
