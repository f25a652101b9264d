#include "console/console.h"

#include <cstdio>

#include "console/line_ends.h"

static std::string* capture_sink = nullptr;

void console_write(std::string_view text)
{
    const std::string bytes = with_crlf(text);
    if (capture_sink) {
        *capture_sink += bytes;
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void console_capture(std::string* sink) { capture_sink = sink; }
