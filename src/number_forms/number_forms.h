// The number forms of the console and the results file. The C library's own
// forms differ (two exponent digits, ties rounded to even), so they are built
// here: three exponent digits, ties rounded away from zero on the exact
// decimal value of the double.
#pragma once

#include <string>

// "%d", or "%Nd" with width N: right-aligned with blanks.
std::string form_int(long long value, int width = 0);

// "%W.3f": three decimals, right-aligned with blanks to width W.
std::string form_fixed3(double value, int width);

// "%e": d.dddddde+XXX.
std::string form_exp(double value);

// The output stream's default form for a double: six significant digits,
// trailing zeros dropped, exponent form below 1e-4 and from 1e6 on.
std::string form_default(double value);

// The same forms the long way: the doubles' from every digit of the double,
// right for any value but slow (one long conversion each), and the integers'
// through std::to_string. The forms above take the doubles' long way for the
// values their short ways do not cover; tests and the benchmark compare
// against all four.
std::string slow_form_int(long long value, int width = 0);
std::string slow_form_fixed3(double value, int width);
std::string slow_form_exp(double value);
std::string slow_form_default(double value);
