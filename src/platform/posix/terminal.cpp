#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

bool is_terminal(int stream) { return isatty(stream) == 1; }

bool is_pipe(int stream)
{
    struct stat status;
    return fstat(stream, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// tcgetpgrp fails for a terminal that is not the controlling one.
bool in_terminal_foreground(int stream)
{
    const int saved_errno = errno;
    const pid_t group = tcgetpgrp(stream);
    errno = saved_errno;
    return group < 0 || group == getpgrp();
}

bool terminal_takes_escapes()
{
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

// The name the C library would load: the first of these that is set and not empty.
static const char* locale_name_from_environment()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* name = std::getenv(variable);
        if (name && *name) return name;
    }
    return "";
}

// The character type is set from the environment only to read its character
// set, and back to "C" at once, so that nothing else changes with the locale.
// A locale that is not installed still names its character set: a terminal
// set up for ru_RU.UTF-8 speaks UTF-8 whether or not this machine has it.
bool locale_speaks_utf8()
{
    if (!std::setlocale(LC_CTYPE, "")) return locale_name_says_utf8(locale_name_from_environment());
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

int open_controlling_terminal() { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

void close_stream(int stream) { close(stream); }

// Only the controlling terminal tells its session.
bool is_controlling_terminal(int stream) { return tcgetsid(stream) != -1; }

void write_to_stream(int stream, const char* bytes, std::size_t size)
{
    const int saved_errno = errno;
    while (size > 0) {
        const ssize_t done = write(stream, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    errno = saved_errno;
}

bool write_whole(int stream, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = write(stream, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{stream, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}
