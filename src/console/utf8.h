// The console's texts for a terminal that speaks UTF-8: every byte of the
// upper half of code page 866 becomes its character in UTF-8, ASCII stays.
#pragma once

#include <string>
#include <string_view>

std::string utf8_from_cp866(std::string_view text);

// Writes the UTF-8 bytes of one code page 866 byte to `out` (room for 3);
// returns how many.
std::size_t utf8_of_cp866_byte(unsigned char byte, char* out);

// The character (a Unicode code point) of one code page 866 byte.
char32_t cp866_character(unsigned char byte);
