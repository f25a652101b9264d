#include "console/utf8.h"

#include <array>

// The characters of bytes 0x80 to 0xFF: the Russian alphabet in three runs,
// the box drawing and shading signs between them, and the last sixteen signs.
// clang-format off
static constexpr char32_t UPPER_HALF[128] = {
    // 0x80: А to П, 0x90: Р to Я
    U'А', U'Б', U'В', U'Г', U'Д', U'Е', U'Ж', U'З', U'И', U'Й', U'К', U'Л', U'М', U'Н', U'О', U'П',
    U'Р', U'С', U'Т', U'У', U'Ф', U'Х', U'Ц', U'Ч', U'Ш', U'Щ', U'Ъ', U'Ы', U'Ь', U'Э', U'Ю', U'Я',
    // 0xA0: а to п
    U'а', U'б', U'в', U'г', U'д', U'е', U'ж', U'з', U'и', U'й', U'к', U'л', U'м', U'н', U'о', U'п',
    // 0xB0 to 0xDF: shades, lines and blocks
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0: р to я
    U'р', U'с', U'т', U'у', U'ф', U'х', U'ц', U'ч', U'ш', U'щ', U'ъ', U'ы', U'ь', U'э', U'ю', U'я',
    // 0xF0: Ё ё, Ukrainian and Belarusian letters, signs, no-break space
    U'Ё', U'ё', U'Є', U'є', U'Ї', U'ї', U'Ў', U'ў', U'°', U'∙', U'·', U'√', U'№', U'¤', U'■', U'\u00A0',
};
// clang-format on

// Every character of the table takes two or three bytes in UTF-8.
struct utf8_char {
    char bytes[3];
    unsigned char size;
};

static constexpr utf8_char utf8_of(char32_t code)
{
    if (code < 0x800) return {{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F)), 0}, 2};
    return {{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
             static_cast<char>(0x80 | (code & 0x3F))},
            3};
}

static constexpr auto UPPER_HALF_UTF8 = [] {
    std::array<utf8_char, 128> table{};
    for (int i = 0; i < 128; ++i) table[i] = utf8_of(UPPER_HALF[i]);
    return table;
}();

std::string utf8_from_cp866(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        const utf8_char& code = UPPER_HALF_UTF8[byte - 0x80];
        out.append(code.bytes, code.size);
    }
    return out;
}

std::size_t utf8_of_cp866_byte(unsigned char byte, char* out)
{
    if (byte < 0x80) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    const utf8_char& code = UPPER_HALF_UTF8[byte - 0x80];
    for (unsigned i = 0; i < code.size; ++i) out[i] = code.bytes[i];
    return code.size;
}

char32_t cp866_character(unsigned char byte) { return byte < 0x80 ? byte : UPPER_HALF[byte - 0x80]; }
