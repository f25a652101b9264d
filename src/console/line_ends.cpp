/*
 * Puts CR before every LF, even one that already follows a CR.
 */
#include "console/line_ends.h"

std::string with_crlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
