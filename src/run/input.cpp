#include "run/input.h"

#include <cstdio>

static std::string_view memory;
static std::size_t memory_at = 0;
static bool from_memory = false;
static bool ended = false;

static constexpr int NOTHING_PEEKED = -2;
static int peeked = NOTHING_PEEKED;

// Standard input through the C library: a terminal hands over one typed line
// at a time, a pipe what it holds. After its end nothing more is read.
static int next_byte()
{
    if (ended) return INPUT_END;
    int byte;
    if (from_memory) byte = memory_at < memory.size() ? static_cast<unsigned char>(memory[memory_at++]) : EOF;
    else byte = std::getchar();
    if (byte == EOF) {
        ended = true;
        return INPUT_END;
    }
    return byte;
}

int input_peek()
{
    if (peeked == NOTHING_PEEKED) peeked = next_byte();
    return peeked;
}

int input_take()
{
    const int byte = input_peek();
    peeked = NOTHING_PEEKED;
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
    memory = bytes;
    memory_at = 0;
    from_memory = true;
    ended = false;
    peeked = NOTHING_PEEKED;
}
