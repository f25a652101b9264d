#include "console/console.h"

#include <cstdio>

#include "console/line_ends.h"
#include "console/utf8.h"
#include "platform/terminal.h"

std::mutex console_mutex;

static std::string* capture_sink = nullptr;
static bool use_utf8 = false;
static void (*before_hook)() = nullptr;
static void (*after_hook)() = nullptr;

void choose_console_encoding() { use_utf8 = is_terminal(1) && locale_speaks_utf8(); }

void console_use_utf8(bool on) { use_utf8 = on; }

void console_set_hooks(void (*before_write)(), void (*after_write)())
{
    std::lock_guard lock(console_mutex);
    before_hook = before_write;
    after_hook = after_write;
}

void console_write(std::string_view text)
{
    const std::string bytes = with_crlf(use_utf8 ? utf8_from_cp866(text) : std::string(text));
    std::lock_guard lock(console_mutex);
    if (before_hook) before_hook();
    if (capture_sink) {
        *capture_sink += bytes;
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
    if (after_hook) after_hook();
}

void console_capture(std::string* sink) { capture_sink = sink; }
