#include "number_forms/number_forms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The long way: every digit of the double, then rounding.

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

static bool all_zero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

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

std::string slow_form_int(long long value, int width) { return padded(std::to_string(value), width); }

std::string slow_form_fixed3(double value, int width)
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

std::string slow_form_exp(double value)
{
    const decimal_digits d = rounded(value, 7);
    return std::string(d.negative ? "-" : "") + d.digits[0] + "." + d.digits.substr(1) + exponent_suffix(d.exponent);
}

std::string slow_form_default(double value)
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

// The short ways: whole numbers and thousandths, written from integers.

// 10^0 to 10^19, all that an unsigned long long holds.
static constexpr auto POWERS_OF_TEN = [] {
    std::array<unsigned long long, 20> powers{};
    unsigned long long power = 1;
    for (unsigned long long& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// Below 2^53 every whole double is exact in an unsigned long long, with its
// digits; steps never come near it.
constexpr double WHOLE_LIMIT = static_cast<double>(std::uint64_t{1} << 53);

// Below 10^9 half a double's ulp is at most 2^-24, far below half a thousandth.
constexpr double THOUSANDTHS_LIMIT = 1e9;

// Writes the digits of `value` backwards, ending just before `end`, and
// returns where they start.
static char* put_digits(char* end, unsigned long long value)
{
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// The same with exactly `count` digits, leading zeros included.
static char* put_fixed_digits(char* end, unsigned long long value, int count)
{
    for (int i = 0; i < count; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return end;
}

// Writes "e+XXX" or "e-XXX" from `p` on and returns the end.
static char* put_exponent(char* p, int exponent)
{
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    return put_fixed_digits(p + 3, static_cast<unsigned>(exponent < 0 ? -exponent : exponent), 3) + 3;
}

// The text from `first` to `end`, right-aligned with blanks to `width`. The
// blanks go in front of it in its own buffer, which starts at `begin`, while
// there is room: then the string is built once.
static std::string aligned(char* begin, char* first, char* end, int width)
{
    while (end - first < width && first > begin) *--first = ' ';
    const int length = static_cast<int>(end - first);
    if (length >= width) return std::string(first, end);
    return std::string(width - length, ' ').append(first, end);
}

std::string form_int(long long value, int width)
{
    char buffer[24];
    char* const end = buffer + sizeof buffer;
    // Negated as unsigned so that the most negative value has its digits too.
    const unsigned long long magnitude =
        value < 0 ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char* first = put_digits(end, magnitude);
    if (value < 0) *--first = '-';
    return aligned(buffer, first, end, width);
}

// "%W.3f" of thousandths / 1000 exactly.
static std::string thousandths_form(long long thousandths, int width)
{
    char buffer[32];
    char* const end = buffer + sizeof buffer;
    const unsigned long long magnitude = static_cast<unsigned long long>(std::llabs(thousandths));
    char* first = put_fixed_digits(end, magnitude % 1000, 3);
    *--first = '.';
    first = put_digits(first, magnitude / 1000);
    if (thousandths < 0) *--first = '-';
    return aligned(buffer, first, end, width);
}

// A time is (reading - start) / 1000.0 with whole millisecond readings: the
// double nearest some whole number m of thousandths. When the double is
// nearest m / 1000 and below 10^9, it lies within half its ulp, at most
// 2^-24, of m / 1000: its exact value rounds to m / 1000 and is no tie, so
// the digits of m are the answer. The check below makes sure of "nearest"
// whatever m the multiplication found.
std::string form_fixed3(double value, int width)
{
    if (std::fabs(value) < THOUSANDTHS_LIMIT) {
        const long long thousandths = std::llround(value * 1000.0);
        if (static_cast<double>(thousandths) / 1000.0 == value) return thousandths_form(thousandths, width);
    }
    return slow_form_fixed3(value, width);
}

// A whole number rounded half up to `significant` digits: those digits as
// one integer (zero for zero) and the power of ten of the first.
struct rounded_whole {
    unsigned long long digits;
    int exponent;
};

static rounded_whole round_whole(unsigned long long value, int significant)
{
    if (value == 0) return {0, 0};
    int count = 1;
    while (count < 20 && value >= POWERS_OF_TEN[count]) ++count;
    if (count <= significant) return {value * POWERS_OF_TEN[significant - count], count - 1};
    const unsigned long long dropped = POWERS_OF_TEN[count - significant];
    unsigned long long digits = value / dropped;
    if (value % dropped >= dropped - value % dropped) ++digits;  // half up
    if (digits == POWERS_OF_TEN[significant]) return {POWERS_OF_TEN[significant - 1], count};
    return {digits, count - 1};
}

static bool is_whole(double value) { return std::fabs(value) < WHOLE_LIMIT && value == std::trunc(value); }

// Writes the `count` digits of `digits` as "d.ddd", or "d" for one, from `p`
// on and returns the end.
static char* put_mantissa(char* p, unsigned long long digits, int count)
{
    put_fixed_digits(p + count + 1, digits, count);  // one place to spare in front
    p[0] = p[1];
    if (count == 1) return p + 1;
    p[1] = '.';
    return p + count + 1;
}

std::string form_exp(double value)
{
    constexpr int SIGNIFICANT = 7;
    if (!is_whole(value)) return slow_form_exp(value);
    const rounded_whole r = round_whole(static_cast<unsigned long long>(std::fabs(value)), SIGNIFICANT);
    char text[24];
    char* p = text;
    if (std::signbit(value)) *p++ = '-';
    p = put_exponent(put_mantissa(p, r.digits, SIGNIFICANT), r.exponent);
    return std::string(text, p);
}

std::string form_default(double value)
{
    constexpr int SIGNIFICANT = 6;
    if (!is_whole(value)) return slow_form_default(value);
    const unsigned long long magnitude = static_cast<unsigned long long>(std::fabs(value));
    char text[24];
    // Six digits or fewer are written whole; more take the exponent form.
    if (magnitude < POWERS_OF_TEN[SIGNIFICANT]) {
        char* const end = text + sizeof text;
        char* first = put_digits(end, magnitude);
        if (std::signbit(value)) *--first = '-';
        return std::string(first, end);
    }
    rounded_whole r = round_whole(magnitude, SIGNIFICANT);
    int count = SIGNIFICANT;
    while (count > 1 && r.digits % 10 == 0) {  // trailing zeros are dropped
        r.digits /= 10;
        --count;
    }
    char* p = text;
    if (std::signbit(value)) *p++ = '-';
    p = put_exponent(put_mantissa(p, r.digits, count), r.exponent);
    return std::string(text, p);
}
