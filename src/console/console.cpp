#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/line_ends.h"

static std::string* capture_sink = nullptr;
static bool failed = false;

// The first failure is said once; the run goes on, since the results file
// is its lasting output, and nothing more is tried on the console.
static void write_checked(const std::string& bytes)
{
    if (failed) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return;
    failed = true;
    std::fprintf(stderr, "knight7: write error: %s\n", std::strerror(errno ? errno : EIO));
}

void console_write(std::string_view text)
{
    const std::string bytes = with_crlf(text);
    if (capture_sink) {
        *capture_sink += bytes;
        return;
    }
    write_checked(bytes);
}

bool console_failed() { return failed; }

void console_capture(std::string* sink) { capture_sink = sink; }
