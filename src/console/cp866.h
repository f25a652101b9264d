// Russian console texts are written in the source as UTF-8 and turned into
// code page 866 bytes at compile time, so the program never converts at run time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

template <std::size_t N>
struct cp866_text {
    char bytes[N]{};
    std::size_t size = 0;
    constexpr operator std::string_view() const { return {bytes, size}; }
    operator std::string() const { return {bytes, size}; }
};

// Code page 866 byte of one Unicode code point; only ASCII and the Russian
// alphabet occur in the program's texts, anything else fails the build.
consteval unsigned char cp866_byte(char32_t code)
{
    if (code < 0x80) return static_cast<unsigned char>(code);
    if (code >= U'А' && code <= U'п') return static_cast<unsigned char>(0x80 + (code - U'А'));
    if (code >= U'р' && code <= U'я') return static_cast<unsigned char>(0xE0 + (code - U'р'));
    if (code == U'Ё') return 0xF0;
    if (code == U'ё') return 0xF1;
    throw "character without a code page 866 byte";
}

template <std::size_t N>
consteval cp866_text<N> cp866(const char8_t (&utf8)[N])
{
    cp866_text<N> text;
    std::size_t i = 0;
    while (i + 1 < N) {
        const unsigned lead = utf8[i];
        char32_t code = 0;
        int extra = 0;
        if (lead < 0x80) code = lead;
        else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else throw "unexpected UTF-8 sequence";
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
        i += 1 + extra;
        text.bytes[text.size++] = static_cast<char>(cp866_byte(code));
    }
    return text;
}

// The texts join strings directly, so a line is built as it reads.
template <std::size_t N>
std::string operator+(const cp866_text<N>& left, std::string_view right)
{
    std::string joined(left.bytes, left.size);
    joined += right;
    return joined;
}

template <std::size_t N>
std::string operator+(std::string left, const cp866_text<N>& right)
{
    left.append(right.bytes, right.size);
    return left;
}

template <std::size_t N, std::size_t M>
std::string operator+(const cp866_text<N>& left, const cp866_text<M>& right)
{
    return left + std::string_view(right);
}
