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
    // stretch, not that of the last three quarters, and one that fell from
    // the second quarter of the time to its second half (2/3 to 1/2 a
    // millisecond) falls on by the root of that: 12 s at the latest pace.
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
        {"the pace falls", 6000, slowing, fixed, 6000, 14},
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

// a4, which ended at 16790 ms: its pace fell from the middle on, as the
// cores kept busy did, by 1.1 to 1.3 times what it had been so far.
static const count_moment A4_ON_4_CORES[] = {
    {288, 9188000, 335200000},     {582, 15510000, 365000000},    {883, 23480000, 388400000},
    {1199, 32370000, 404100000},   {1479, 44450000, 407100000},   {1787, 57850000, 395800000},
    {2097, 66990000, 410200000},   {2383, 76820000, 408000000},   {2699, 87990000, 408400000},
    {2984, 99360000, 411600000},   {3289, 109800000, 407100000},  {3582, 118900000, 413100000},
    {3890, 128900000, 427800000},  {4194, 139900000, 430200000},  {4481, 148400000, 430300000},
    {4790, 159000000, 438000000},  {5100, 168800000, 442500000},  {5387, 179400000, 442100000},
    {5693, 189800000, 447500000},  {5986, 198800000, 445200000},  {6296, 212700000, 440700000},
    {6598, 224700000, 442200000},  {6888, 232700000, 444500000},  {7199, 243900000, 449900000},
    {7482, 254700000, 454400000},  {7796, 263600000, 460000000},  {8082, 273600000, 463700000},
    {8391, 283500000, 469300000},  {8698, 294300000, 472300000},  {8982, 304100000, 475100000},
    {9289, 315200000, 479100000},  {9579, 327100000, 482500000},  {9880, 337300000, 488300000},
    {10186, 351200000, 488200000}, {10485, 358700000, 484100000}, {10782, 365900000, 486200000},
    {11092, 372800000, 486900000}, {11389, 380600000, 491100000}, {11698, 387200000, 493100000},
    {12000, 394500000, 496500000}, {12288, 400800000, 502300000}, {12587, 408400000, 501100000},
    {12891, 415600000, 502800000}, {13193, 423100000, 505600000}, {13483, 430600000, 511400000},
    {13797, 437800000, 515400000}, {14098, 444300000, 519300000}, {14377, 448900000, 524000000},
    {14686, 457500000, 530500000}, {14990, 467700000, 531000000}, {15296, 483100000, 530800000},
    {15599, 496900000, 530600000}, {15899, 508500000, 531100000}, {16182, 513700000, 531100000},
    {16493, 523300000, 531200000},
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
        {"a4", A4_ON_4_CORES, std::size(A4_ON_4_CORES), 16790},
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
