#include "platform/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

bool is_terminal(int stream) { return isatty(stream) == 1; }

// The character type is set from the environment only to read its character
// set, and back to "C" at once, so that nothing else changes with the locale.
bool locale_speaks_utf8()
{
    if (!std::setlocale(LC_CTYPE, "")) return false;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

int terminal_columns(int stream)
{
    winsize size{};
    if (ioctl(stream, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
