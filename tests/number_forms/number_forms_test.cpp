/*
 * Checks the text forms of integers and doubles in two ways: against a table of hand-written
 * results, then against slower references (the slow_ forms and printf) over many generated values.
 * The generators gather values where a shortcut would be most likely to differ: digit-count
 * changes, rounding ties, the end of exact whole doubles and the neighbours of whole milliseconds.
 * Their random seeds are fixed, so a failing value turns up again on the next run. The bulk loops
 * stop at the first mismatch with ASSERT, while the short tables use EXPECT and report each wrong
 * row.
 */
#include "number_forms/number_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

// One row of the table. The form is a std::function so that plain functions and a lambda that
// carries its width fit the same column.
struct form_case {
    const char* why;
    std::function<std::string(double)> form;
    double value;
    const char* expected;
};

static std::string exp_form(double v) { return form_exp(v); }
static std::string default_form(double v) { return form_default(v); }
// The width is captured by value, so the returned function stays valid after this call ends. It is
// a least width: fixed3(6) pads the five characters of 0.016 with one blank.
static std::function<std::string(double)> fixed3(int width)
{
    return [width](double v) { return form_fixed3(v, width); };
}

TEST(NumberForms, EveryFormRoundsHalfUpWithThreeExponentDigits)
{
    // Ties are judged on the exact binary value. 14302345 keeps seven digits, 1430234, and drops
    // exactly a half, so it goes up to 1.430235, where half-to-even would stay at 1.430234. 0.0625
    // is exactly 62.5 thousandths and gives 0.063, but the double nearest 0.0045 lies just under
    // its tie and must give 0.004.
    const form_case cases[] = {
        {"step count of a1's first tour", exp_form, 14302309, "1.430231e+007"},
        {"negative exponent", exp_form, 0.001, "1.000000e-003"},
        {"exact tie rounds up, not to even", exp_form, 14302345, "1.430235e+007"},
        {"a1's third tour is a tie", exp_form, 14376785, "1.437679e+007"},
        {"g1's report", exp_form, 37587, "3.758700e+004"},
        {"g1's end", exp_form, 37636, "3.763600e+004"},
        {"a1's end", exp_form, 14302358, "1.430236e+007"},
        {"zero", exp_form, 0, "0.000000e+000"},
        {"carry adds a digit and raises the exponent", exp_form, 9999999.5, "1.000000e+007"},
        {"just below the tie stays down", exp_form, 9999999.4, "9.999999e+006"},
        {"one", exp_form, 1, "1.000000e+000"},
        {"negative value", exp_form, -2.5, "-2.500000e+000"},
        {"negative whole number", exp_form, -14302345, "-1.430235e+007"},
        {"seven digits need no rounding", exp_form, 1234567, "1.234567e+006"},
        {"whole carry raises the exponent", exp_form, 99999995, "1.000000e+008"},
        {"one below the tie of eight digits", exp_form, 99999994, "9.999999e+007"},
        {"largest whole double of its own digits", exp_form, 9007199254740991.0, "9.007199e+015"},
        {"first double past them", exp_form, 9007199254740992.0, "9.007199e+015"},

        {"a1's end, exponent form", default_form, 14302358, "1.43024e+007"},
        {"small integer without point", default_form, 200, "200"},
        {"tie in six digits rounds up", default_form, 1234565, "1.23457e+006"},
        {"g1's end", default_form, 37636, "37636"},
        {"a1 three tours' end", default_form, 14376834, "1.43768e+007"},
        {"largest plain form", default_form, 999999, "999999"},
        {"exponent form from a million on", default_form, 1000000, "1e+006"},
        {"rounding up to a million switches form", default_form, 999999.5, "1e+006"},
        {"tie in the plain form rounds up", default_form, 123456.5, "123457"},
        {"trailing zeros dropped", default_form, 1.5, "1.5"},
        {"smallest plain form", default_form, 0.0001, "0.0001"},
        {"below 1e-4 takes the exponent form", default_form, 0.00009, "9e-005"},
        {"zero", default_form, 0, "0"},
        {"seven digits of a step count", default_form, 1499302, "1.4993e+006"},
        {"whole carry to one digit", default_form, 9999995, "1e+007"},
        {"tie one place after a zero", default_form, 1000005, "1.00001e+006"},
        {"negative whole number", default_form, -37636, "-37636"},
        {"negative exponent form", default_form, -14302358, "-1.43024e+007"},

        {"file time after one blank", fixed3(6), 0.016, " 0.016"},
        {"zero", fixed3(3), 0, "0.000"},
        {"no blank when the width is filled", fixed3(3), 12.5, "12.500"},
        {"exact tie rounds up", fixed3(3), 0.0625, "0.063"},
        {"carry adds an integer digit", fixed3(6), 9.9996, "10.000"},
        {"below half the last decimal", fixed3(3), 0.00048828125, "0.000"},
        {"time from a clock reading", fixed3(3), (1234.0 - 17.0) / 1000.0, "1.217"},
        {"longer than the width", fixed3(6), 16777.216, "16777.216"},
        {"half a thousandth is a little more in binary", fixed3(3), 0.0005, "0.001"},
        {"0.0045 is a little less in binary, though times 1000 gives 4.5", fixed3(3), 0.0045, "0.004"},
        {"negative time", fixed3(6), -0.016, "-0.016"},
        {"rounds to zero without a sign", fixed3(6), -0.0001, " 0.000"},
        {"largest thousandths taken the short way", fixed3(3), 999999999.999, "999999999.999"},
        {"from 10^9 on", fixed3(3), 1e9 + 0.25, "1000000000.250"},
        {"ten hours of a run", fixed3(6), 36000000.0 / 1000.0, "36000.000"},
    };
    for (const form_case& c : cases) EXPECT_EQ(c.form(c.value), c.expected) << c.why << " (" << c.value << ")";
}

TEST(NumberForms, IntegersAreRightAligned)
{
    // Without a width there is no padding, and a number longer than its width is printed whole
    // rather than cut.
    EXPECT_EQ(form_int(49), "49");
    EXPECT_EQ(form_int(1, 6), "     1");
    EXPECT_EQ(form_int(7, 2), " 7");
    EXPECT_EQ(form_int(49, 2), "49");
    EXPECT_EQ(form_int(1234567, 6), "1234567");
}

// The forms below are compared with slower references over many values; a
// failure names the value with all its digits.
static std::string all_digits(double value)
{
    char text[40];
    // 17 significant digits tell two different doubles apart, so a value right beside a tie is not
    // shown as the tie itself.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

static std::string printf_int(long long value, int width)
{
    char text[40];
    std::snprintf(text, sizeof text, "%*lld", width, value);
    return text;
}

// Every whole number within `reach` of each power of ten below `limit`, where
// the digit count changes.
static std::vector<long long> around_powers_of_ten(long long reach, long long limit)
{
    std::vector<long long> values;
    // The limit must not exceed a tenth of the largest long long, or the last multiplication by
    // ten would overflow. Around the small powers the lower end is held at 0 and the ranges
    // overlap, so some values come more than once, which does no harm.
    for (long long power = 1; power < limit; power *= 10)
        for (long long v = std::max(0LL, power - reach); v <= power + reach && v < limit; ++v) values.push_back(v);
    return values;
}

TEST(NumberForms, IntegersMatchPrintf)
{
    // With this limit the last power used is 10^17; the loop then steps to 10^18, which still
    // fits.
    std::vector<long long> values = around_powers_of_ten(1000, std::numeric_limits<long long>::max() / 10);
    const long long max = std::numeric_limits<long long>::max();
    for (long long v : {max, max - 1, max - 9, 0LL}) values.push_back(v);
    std::mt19937_64 random(7);
    // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted draws alone would
    // nearly all have 18 to 20 digits.
    for (int i = 0; i < 100000; ++i) values.push_back(static_cast<long long>(random() >> (random() % 64)));
    for (long long v : values)
        for (int width : {0, 2, 6}) {
            ASSERT_EQ(form_int(v, width), printf_int(v, width)) << v << " width " << width;
            ASSERT_EQ(form_int(-v, width), printf_int(-v, width)) << -v << " width " << width;
        }
    // The smallest long long has no positive counterpart, so it cannot go through the loop above,
    // which negates its values.
    const long long min = std::numeric_limits<long long>::min();
    EXPECT_EQ(form_int(min, 6), printf_int(min, 6));
}

// Whole numbers near the digit-count changes, near the ties of seven and of
// six digits, either side of 2^53 (where whole doubles go the long way) and
// at random below it, with some negatives.
static std::vector<double> whole_numbers()
{
    std::vector<double> values;
    for (long long v : around_powers_of_ten(1000, 1LL << 53)) values.push_back(static_cast<double>(v));
    std::mt19937_64 random(49);
    for (int significant : {6, 7})
        for (long long dropped = 10; dropped * 1000000 < (1LL << 53); dropped *= 10)
            for (int i = 0; i < 200; ++i) {
                // the tie is kept + dropped / 2; some kept digits are all nines
                const long long kept = i == 0 ? 9999999 : static_cast<long long>(random() % 9000000 + 1000000);
                // For seven digits, kept 1430234 and dropped 10 give the tie 14302345; for six,
                // the last kept digit goes first, giving 1430235. All nines give 99999995, where
                // rounding up carries through every digit and raises the exponent.
                const long long tie = (significant == 6 ? kept / 10 : kept) * dropped + dropped / 2;
                for (long long offset = -2; offset <= 2; ++offset)
                    if (tie + offset < (1LL << 53)) values.push_back(static_cast<double>(tie + offset));
            }
    // Above 2^53 only even whole numbers are doubles, so the odd ones here turn into a neighbour.
    for (long long v = (1LL << 53) - 4; v <= (1LL << 53) + 8; ++v) values.push_back(static_cast<double>(v));
    // A shift of at least 11 leaves at most 53 bits, which a double holds exactly.
    for (int i = 0; i < 50000; ++i) values.push_back(static_cast<double>(random() >> (11 + random() % 53)));
    // The count is taken before the loop appends, so that the new negatives are not visited and
    // negated back.
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; i += 10) values.push_back(-values[i]);
    // Negative zero compares equal to zero but carries a sign, so both conversions must treat that
    // sign alike.
    values.push_back(-0.0);
    return values;
}

TEST(NumberForms, WholeNumbersMatchTheLongConversion)
{
    for (double v : whole_numbers()) {
        ASSERT_EQ(form_exp(v), slow_form_exp(v)) << all_digits(v);
        ASSERT_EQ(form_default(v), slow_form_default(v)) << all_digits(v);
    }
}

TEST(NumberForms, OtherDoublesMatchTheLongConversion)
{
    std::mt19937_64 random(866);
    // The exponent is drawn evenly, not the value, so that small magnitudes appear as often as
    // large ones. The range covers both places where the default form changes, 1e-4 and a million.
    std::uniform_real_distribution<double> exponent(-12, 20);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
        ASSERT_EQ(form_exp(v), slow_form_exp(v)) << all_digits(v);
        ASSERT_EQ(form_default(v), slow_form_default(v)) << all_digits(v);
        ASSERT_EQ(form_fixed3(v, 6), slow_form_fixed3(v, 6)) << all_digits(v);
    }
    // The results are compared as text, so NaN can be checked though it never equals itself. 1e15
    // + 0.5 is exact and below 2^53, yet not whole.
    const double odd[] = {std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          0.5,
                          2.5,
                          1e15 + 0.5};
    for (double v : odd) {
        EXPECT_EQ(form_exp(v), slow_form_exp(v)) << all_digits(v);
        EXPECT_EQ(form_default(v), slow_form_default(v)) << all_digits(v);
        EXPECT_EQ(form_fixed3(v, 3), slow_form_fixed3(v, 3)) << all_digits(v);
    }
}

// Times as the program computes them: whole milliseconds over 1000.0, the
// doubles just beside them, which are no whole thousandths, and the doubles
// at and beside the half thousandths, where a product with 1000 may round
// onto the tie.
TEST(NumberForms, TimesMatchTheLongConversion)
{
    std::vector<double> values;
    for (long long ms = 0; ms <= 100000; ++ms) values.push_back(static_cast<double>(ms) / 1000.0);
    std::mt19937_64 random(1000);
    for (int i = 0; i < 20000; ++i) {
        const long long ms = static_cast<long long>(random() % 1000000000000);  // up to 10^9 s
        const double time = static_cast<double>(ms) / 1000.0;
        // 2e9 lies above all these times, so nextafter towards it gives the next double up, and
        // towards 0.0 the next one down.
        for (double v : {time, std::nextafter(time, 0.0), std::nextafter(time, 2e9), -time}) values.push_back(v);
        // The division rounds, so this is often only close to a tie: 62 ms gives exactly 0.0625,
        // but 4 ms gives a double just under 0.0045.
        const double half = (static_cast<double>(ms) + 0.5) / 1000.0;
        for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 2e9)}) values.push_back(v);
    }
    // One second either side of 10^9 s, where the fixed form changes its way of converting. Steps
    // of 7 still reach every last digit.
    for (long long ms = 999999999000; ms <= 1000000001000; ms += 7) values.push_back(static_cast<double>(ms) / 1000.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Alternating by position exercises both widths without doubling the work.
        const int width = i % 2 ? 3 : 6;
        ASSERT_EQ(form_fixed3(values[i], width), slow_form_fixed3(values[i], width)) << all_digits(values[i]);
    }
}

// Every time of a run up to 10^7 ms (2.8 hours). The long conversion would
// take minutes here; the C library's "%.3f" also rounds the exact value,
// only ties go to even, and a tie (an odd number of sixteenths) is checked
// against the long conversion instead.
TEST(NumberForms, EveryMillisecondToTenMillionMatchesPrintf)
{
    char text[40];
    for (long long ms = 0; ms <= 10000000; ++ms) {
        const double v = static_cast<double>(ms) / 1000.0;
        // A tie at three decimals is an odd number of two-thousandths, and a double can hold that
        // exactly only as an odd number of sixteenths. Multiplying by 16 changes just the
        // exponent, so the test is exact: 0.0625 gives 1, a tie, while 0.125 gives 2 and needs no
        // rounding.
        const double sixteenths = v * 16;
        const bool tie = sixteenths == std::trunc(sixteenths) && std::fmod(sixteenths, 2) != 0;
        const int width = ms % 2 ? 3 : 6;
        std::snprintf(text, sizeof text, "%*.3f", width, v);
        ASSERT_EQ(form_fixed3(v, width), tie ? slow_form_fixed3(v, width) : std::string(text)) << ms << " ms";
    }
}
