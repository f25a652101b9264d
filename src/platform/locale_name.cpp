/*
 * Takes the codeset between a locale name's first dot and any "@", lowered in ASCII, so
 * "de_DE.UTF-8@euro" is compared as "utf-8".
 */
#include <cstring>

#include "platform/terminal.h"

static char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool locale_name_says_utf8(const char* name)
{
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    char codeset[8];
    std::size_t size = 0;
    for (const char* c = dot + 1; *c && *c != '@'; ++c) {
        // The last place is for the terminator; a codeset this long matches neither spelling.
        if (size == sizeof codeset - 1) return false;
        codeset[size++] = lower_case(*c);
    }
    codeset[size] = '\0';
    return std::strcmp(codeset, "utf-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}
