#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
static void write_checked(const char* bytes, std::size_t size)
{
    if (failed || size == 0) return;
    if (capture_sink) {
        capture_sink->append(bytes, size);
        return;
    }
    if (write_whole(1, bytes, size)) return;
    failed = true;
    std::fprintf(stderr, "knight7: write error: %s\n", std::strerror(errno ? errno : EIO));
}

// The converted text goes out a buffer at a time: a console write takes no
// memory, so a run that has none left still shows what it found. Guarded by
// console_mutex.
static constexpr std::size_t OUT_BYTES = 131072;     // a whole batch of tour lines, also in UTF-8
static constexpr std::size_t MOST_BYTES_A_CHAR = 3;  // a code page 866 letter in UTF-8
static char out_buffer[OUT_BYTES];

static void send(std::string_view text)
{
    std::size_t used = 0;
    for (char c : text) {
        if (used + MOST_BYTES_A_CHAR > OUT_BYTES) {
            write_checked(out_buffer, used);
            used = 0;
        }
        if (c == '\n') out_buffer[used++] = '\r';
        if (use_utf8) used += utf8_of_cp866_byte(static_cast<unsigned char>(c), out_buffer + used);
        else out_buffer[used++] = c;
    }
    write_checked(out_buffer, used);
}

void console_write(std::string_view text)
{
    std::lock_guard lock(console_mutex);
    if (!text.empty()) at_line_start = text.back() == '\n';
    if (before_hook) before_hook();
    send(text);
    if (after_hook) after_hook();
}

void console_write_error(std::string_view text)
{
    std::lock_guard lock(console_mutex);
    if (before_hook) before_hook();
    write_to_stream(2, text.data(), text.size());
    if (after_hook) after_hook();
}

bool console_failed() { return failed; }

bool console_at_line_start() { return at_line_start; }

void console_capture(std::string* sink) { capture_sink = sink; }
