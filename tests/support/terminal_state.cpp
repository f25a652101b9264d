/*
 * Compares terminal settings field by field, and finds unread input by switching the terminal for
 * a moment to reads that do not wait.
 */
#include "support/terminal_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

bool same_settings(const termios& a, const termios& b)
{
    // Compared one by one because a memcmp of the whole struct could also compare padding bytes.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool something_left_unread()
{
    termios settings;
    tcgetattr(0, &settings);
    termios peek = settings;
    // Without line mode, a byte counts even before Enter is typed. VMIN and VTIME of 0 make the
    // read return at once when nothing waits.
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &peek);
    char byte;
    // The read takes the byte it finds, so a second call looks at the one after it.
    const bool left = read(0, &byte, 1) > 0;
    tcsetattr(0, TCSANOW, &settings);
    return left;
}

std::string settings_difference(const termios& a, const termios& b)
{
    std::string text;
    // Equal values add nothing, so an empty result means no difference. A control character going
    // from 1 to 0 reads "cc[6] 0x1 -> 0; ".
    const auto field = [&](const char* name, unsigned long x, unsigned long y) {
        if (x == y) return;
        char line[96];
        std::snprintf(line, sizeof line, "%s %#lx -> %#lx; ", name, x, y);
        text += line;
    };
    field("iflag", a.c_iflag, b.c_iflag);
    field("oflag", a.c_oflag, b.c_oflag);
    field("cflag", a.c_cflag, b.c_cflag);
    field("lflag", a.c_lflag, b.c_lflag);
    field("line", a.c_line, b.c_line);
    for (std::size_t i = 0; i < sizeof a.c_cc; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cc[%zu]", i);
        field(name, a.c_cc[i], b.c_cc[i]);
    }
    field("ispeed", cfgetispeed(&a), cfgetispeed(&b));
    field("ospeed", cfgetospeed(&a), cfgetospeed(&b));
    return text;
}
