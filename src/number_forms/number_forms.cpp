#include "number_forms/number_forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// |value| = 0.d0 d1 d2 ... × 10^(exponent + 1): digit 0 weighs 10^exponent.
struct decimal_digits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// glibc writes every digit of a double exactly when asked for enough of them:
// no double has more than 767 significant digits.
static decimal_digits exact_digits(double value)
{
    char text[1100];
    std::snprintf(text, sizeof text, "%.800e", value);
    decimal_digits d;
    const char* p = text;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    d.digits += *p++;
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') d.digits += *p++;
    if (*p == 'e') d.exponent = std::atoi(p + 1);
    return d;
}

// Keeps the first `keep` digits (keep >= 1), rounding half up; a carry out of
// the first digit gives "100..." and raises the exponent.
static void round_to(decimal_digits& d, int keep)
{
    const bool up = static_cast<int>(d.digits.size()) > keep && d.digits[keep] >= '5';
    d.digits.resize(keep, '0');
    if (!up) return;
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
        ++d.digits[i];
    } else {
        d.digits.insert(d.digits.begin(), '1');
        d.digits.pop_back();
        ++d.exponent;
    }
}

static bool all_zero(const std::string& digits)
{
    return digits.find_first_not_of('0') == std::string::npos;
}

static std::string padded(std::string text, int width)
{
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

static std::string exponent_suffix(int exponent)
{
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string("e") + (exponent < 0 ? '-' : '+') + digits;
}

static void drop_trailing_zeros(std::string& text)
{
    if (text.find('.') == std::string::npos) return;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
}

std::string form_int(long long value, int width) { return padded(std::to_string(value), width); }

std::string form_fixed3(double value, int width)
{
    constexpr int DECIMALS = 3;
    decimal_digits d = exact_digits(value);
    // A leading zero digit lets a value just below the last decimal round up
    // to it, and keeps any carry inside the digit string.
    d.digits.insert(d.digits.begin(), '0');
    ++d.exponent;
    const int keep = d.exponent + DECIMALS + 1;  // digits down to 10^-DECIMALS
    std::string scaled = "0";                    // the rounded value times 10^DECIMALS
    if (keep >= 1) {
        round_to(d, keep);
        scaled = d.digits.substr(std::min(d.digits.find_first_not_of('0'), d.digits.size() - 1));
    }
    const bool negative = d.negative && scaled != "0";
    if (static_cast<int>(scaled.size()) < DECIMALS + 1) scaled.insert(0, DECIMALS + 1 - scaled.size(), '0');
    const std::size_t point = scaled.size() - DECIMALS;
    std::string text = negative ? "-" : "";
    text.append(scaled, 0, point).append(".").append(scaled, point);
    return padded(text, width);
}

// Mantissa of `significant` digits and the exponent after rounding.
static decimal_digits rounded(double value, int significant)
{
    decimal_digits d = exact_digits(value);
    if (all_zero(d.digits)) {
        d.digits.assign(significant, '0');
        d.exponent = 0;
        return d;
    }
    round_to(d, significant);
    return d;
}

std::string form_exp(double value)
{
    const decimal_digits d = rounded(value, 7);
    return std::string(d.negative ? "-" : "") + d.digits[0] + "." + d.digits.substr(1) + exponent_suffix(d.exponent);
}

std::string form_default(double value)
{
    constexpr int PRECISION = 6;
    const decimal_digits d = rounded(value, PRECISION);
    std::string text;
    if (d.exponent < -4 || d.exponent >= PRECISION) {
        text = d.digits.substr(0, 1) + "." + d.digits.substr(1);
        drop_trailing_zeros(text);
        text += exponent_suffix(d.exponent);
    } else if (d.exponent >= 0) {
        text = d.digits.substr(0, d.exponent + 1) + "." + d.digits.substr(d.exponent + 1);
        drop_trailing_zeros(text);
    } else {
        text = "0." + std::string(-d.exponent - 1, '0') + d.digits;
        drop_trailing_zeros(text);
    }
    if (d.negative) text.insert(text.begin(), '-');
    return text;
}
