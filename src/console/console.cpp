/*
 * Text is converted before the lock is taken, then passes under it through the before hook, one
 * sink (the capture string or standard output) and the after hook. The encoding and the sink are
 * set without the lock, so settle both before other threads write. A failed write silences
 * standard output for good, but captured text still arrives.
 */
#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/line_ends.h"
#include "console/utf8.h"
#include "platform/terminal.h"

std::mutex console_mutex;

static std::string* capture_sink = nullptr;
static bool use_utf8 = false;
static void (*before_hook)() = nullptr;
static void (*after_hook)() = nullptr;
static bool failed = false;
static bool at_line_start = true;

void choose_console_encoding() { use_utf8 = is_terminal(1) && locale_speaks_utf8(); }

void console_use_utf8(bool on) { use_utf8 = on; }

void console_set_hooks(void (*before_write)(), void (*after_write)())
{
    std::lock_guard lock(console_mutex);
    before_hook = before_write;
    after_hook = after_write;
}

// The first failure is said once; the run goes on, since the results file
// is its lasting output, and nothing more is tried on the console.
static void write_checked(const std::string& bytes)
{
    if (failed) return;
    // Cleared so that a stale code is not reported; if the failure sets none, EIO is named.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0) return;
    failed = true;
    std::fprintf(stderr, "knight7: write error: %s\n", std::strerror(errno ? errno : EIO));
}

void console_write(std::string_view text)
{
    const std::string bytes = with_crlf(use_utf8 ? utf8_from_cp866(text) : std::string(text));
    std::lock_guard lock(console_mutex);
    // Updated before the hooks run, so both see the new state; an empty text leaves it unchanged.
    if (!text.empty()) at_line_start = text.back() == '\n';
    if (before_hook) before_hook();
    if (capture_sink) *capture_sink += bytes;
    else write_checked(bytes);
    if (after_hook) after_hook();
}

bool console_failed() { return failed; }

bool console_at_line_start() { return at_line_start; }

void console_capture(std::string* sink) { capture_sink = sink; }
