#include "number_forms/number_forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

struct form_case {
    const char* why;
    std::function<std::string(double)> form;
    double value;
    const char* expected;
};

static std::string exp_form(double v) { return form_exp(v); }
static std::string default_form(double v) { return form_default(v); }
static std::function<std::string(double)> fixed3(int width)
{
    return [width](double v) { return form_fixed3(v, width); };
}

TEST(NumberForms, EveryFormRoundsHalfUpWithThreeExponentDigits)
{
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

        {"file time after one blank", fixed3(6), 0.016, " 0.016"},
        {"zero", fixed3(3), 0, "0.000"},
        {"no blank when the width is filled", fixed3(3), 12.5, "12.500"},
        {"exact tie rounds up", fixed3(3), 0.0625, "0.063"},
        {"carry adds an integer digit", fixed3(6), 9.9996, "10.000"},
        {"below half the last decimal", fixed3(3), 0.00048828125, "0.000"},
        {"time from a clock reading", fixed3(3), (1234.0 - 17.0) / 1000.0, "1.217"},
        {"longer than the width", fixed3(6), 16777.216, "16777.216"},
    };
    for (const form_case& c : cases) EXPECT_EQ(c.form(c.value), c.expected) << c.why << " (" << c.value << ")";
}

TEST(NumberForms, IntegersAreRightAligned)
{
    EXPECT_EQ(form_int(49), "49");
    EXPECT_EQ(form_int(1, 6), "     1");
    EXPECT_EQ(form_int(7, 2), " 7");
    EXPECT_EQ(form_int(49, 2), "49");
    EXPECT_EQ(form_int(1234567, 6), "1234567");
}
