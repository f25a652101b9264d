#include "platform/terminal.h"

#include <io.h>
#include <sys/stat.h>

#include <cerrno>

// The Windows console keeps what it had: code page 866 bytes, and no status
// line, whose control sequences an older console would print as they are.
bool is_terminal(int) { return false; }

bool is_pipe(int stream)
{
    struct _stat status;
    return _fstat(stream, &status) == 0 && (status.st_mode & _S_IFIFO) != 0;
}

// No job control: a console program is always in the foreground.
bool in_terminal_foreground(int) { return true; }

bool terminal_takes_escapes() { return false; }

bool locale_speaks_utf8() { return false; }

int terminal_columns(int) { return 0; }

// The key sign goes where the status line goes: nowhere on Windows.
int open_controlling_terminal() { return -1; }

void close_stream(int stream) { _close(stream); }

bool is_controlling_terminal(int) { return false; }

void write_to_stream(int stream, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const int done = _write(stream, bytes, static_cast<unsigned>(size));
        if (done <= 0) return;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

bool write_whole(int stream, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const int done = _write(stream, bytes, static_cast<unsigned>(size));
        if (done < 0) return false;
        if (done == 0) {
            errno = EIO;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}
