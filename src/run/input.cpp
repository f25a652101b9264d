#include "run/input.h"

#include <unistd.h>

#include <cerrno>

static char buffer[4096];
static const char* next = buffer;
static const char* end = buffer;
static bool from_memory = false;
static bool ended = false;

// A terminal hands over one typed line per read, a pipe what it holds.
static bool refill()
{
    if (ended || from_memory) return false;
    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got > 0) {
            next = buffer;
            end = buffer + got;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        ended = true;
        return false;
    }
}

int input_peek()
{
    if (next == end && !refill()) return INPUT_END;
    return static_cast<unsigned char>(*next);
}

int input_take()
{
    const int byte = input_peek();
    if (byte != INPUT_END) ++next;
    return byte;
}

bool input_drop_line()
{
    for (;;) {
        const int byte = input_take();
        if (byte == INPUT_END) return false;
        if (byte == '\n') return true;
    }
}

void input_from_memory(std::string_view bytes)
{
    from_memory = true;
    ended = false;
    next = bytes.data();
    end = bytes.data() + bytes.size();
}
