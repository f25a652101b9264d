#include "status/status_line.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "platform/clock.h"
#include "platform/ending_signals.h"
#include "platform/terminal.h"
#include "progress/progress.h"

static constexpr long QUIET_MS = 1000;   // without a console line before the line appears
static constexpr long REDRAW_MS = 250;   // at most four drawings a second
static constexpr long TICK_MS = 100;
static constexpr int DEFAULT_COLUMNS = 80;
// The line is drawn from wherever the cursor stands (at the start of a line,
// or after a question) with wrapping off, and the cursor is put back: taking
// it away again is a clear to the end of the line.
static const char DRAW_BEGIN[] = "\x1b" "7\x1b[?7l";  // save the cursor, no wrapping
static const char DRAW_END[] = "\x1b[K\x1b[?7h\x1b" "8";  // clear the rest, wrapping on, cursor back
static const char ERASE[] = "\x1b[K";

// Set once by status_start_on, read by every drawing.
static int out_stream = -1;
static bool out_utf8 = false;
static long start_ms = 0;

// Only touched with console_mutex held.
static bool shown = false;       // it is to be on the screen between console lines
static bool waiting_for_key = false;
static long last_console_line = 0;
static long last_draw = 0;
static std::string drawn_text;

// Also read by signal handlers.
static volatile std::sig_atomic_t drawn = 0;
static volatile std::sig_atomic_t dying = 0;

static std::thread ticker;
static std::mutex wake_mutex;
static std::condition_variable wake;
static bool stopping = false;

static void write_all(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = write(out_stream, bytes, size);
        if (done <= 0) return;  // a status line is not worth an error
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

std::string status_text(const status_numbers& numbers, int columns)
{
    std::string text;
    if (numbers.key_wait) {
        text = std::string(cp866(u8"Нажмите любую клавишу, чтобы завершить программу"));
    } else {
        if (numbers.count_total > 0)
            text = std::string(cp866(u8"Подсчёт путей: ")) + std::to_string(numbers.count_done) +
                   std::string(cp866(u8" из ")) + std::to_string(numbers.count_total) + "; ";
        const double rate = numbers.seconds > 0 ? static_cast<double>(numbers.steps) / numbers.seconds : 0;
        text += std::string(cp866(u8"Поиск: ")) + std::to_string(static_cast<long>(numbers.seconds)) +
                std::string(cp866(u8" с, решений ")) + std::to_string(numbers.tours) +
                std::string(cp866(u8", пробных ходов ")) + std::to_string(numbers.steps) + ", " +
                std::to_string(static_cast<std::uint64_t>(rate)) + std::string(cp866(u8" в с"));
    }
    // One byte is one character on the screen in either encoding.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (text.size() > room) text.resize(room);
    return text;
}

static status_numbers numbers_now(long now)
{
    return {static_cast<double>(now - start_ms) / 1000.0, progress_steps.load(std::memory_order_relaxed),
            progress_tours.load(std::memory_order_relaxed), progress_count_done.load(std::memory_order_relaxed),
            progress_count_total.load(std::memory_order_relaxed), waiting_for_key};
}

static int columns_now()
{
    const int columns = terminal_columns(out_stream);
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

// Draws over the line in place, unless it shows this text already.
static void draw(long now)
{
    const std::string text = status_text(numbers_now(now), columns_now());
    if (drawn && text == drawn_text) return;
    const std::string bytes = DRAW_BEGIN + (out_utf8 ? utf8_from_cp866(text) : text) + DRAW_END;
    drawn = 1;  // before the bytes, so that a signal in between still erases
    if (dying) return;
    write_all(bytes.data(), bytes.size());
    drawn_text = text;
    last_draw = now;
}

static void erase()
{
    if (!drawn) return;
    write_all(ERASE, sizeof ERASE - 1);
    drawn = 0;
}

static void tick()
{
    const long now = clock_milliseconds();
    if (!shown) {
        if (now - last_console_line < QUIET_MS) return;
        shown = true;
    }
    if (drawn && now - last_draw < REDRAW_MS) return;
    draw(now);
}

static void before_console_write() { erase(); }

// A console line after a quiet while brings the status line straight back;
// lines coming thick and fast show by themselves that the search goes on,
// and it waits for the next quiet second.
static void after_console_write()
{
    const long now = clock_milliseconds();
    const bool after_quiet = now - last_console_line >= QUIET_MS;
    last_console_line = now;
    if (shown && (after_quiet || waiting_for_key)) draw(now);
    else shown = waiting_for_key;
}

static void tick_loop()
{
    std::unique_lock wait_lock(wake_mutex);
    while (!stopping) {
        wake.wait_for(wait_lock, std::chrono::milliseconds(TICK_MS));
        if (stopping) break;
        // Never waits for a console write: a thread that ends the program
        // while it holds the lock still gets this thread to stop.
        std::unique_lock lock(console_mutex, std::try_to_lock);
        if (lock) tick();
    }
}

void status_erase_now()
{
    dying = 1;
    if (drawn && out_stream >= 0) write_all(ERASE, sizeof ERASE - 1);
    drawn = 0;
}

static void stop_at_exit() { status_stop(); }

void status_start_on(int stream, long start_reading, bool utf8)
{
    if (out_stream >= 0) return;
    {
        std::lock_guard lock(console_mutex);
        out_stream = stream;
        out_utf8 = utf8;
        start_ms = start_reading;
        shown = false;
        waiting_for_key = false;
        last_console_line = clock_milliseconds();
        drawn = 0;
        dying = 0;
        drawn_text.clear();
    }
    console_set_hooks(before_console_write, after_console_write);
    call_on_ending_signals(status_erase_now);
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    stopping = false;
    ticker = thread_without_signals(tick_loop);
}

void status_start(long start_reading)
{
    if (!is_terminal(2)) return;
    status_start_on(2, start_reading, locale_speaks_utf8());
}

void status_key_wait()
{
    if (out_stream < 0) return;
    std::lock_guard lock(console_mutex);
    waiting_for_key = true;
    shown = true;
    draw(clock_milliseconds());
}

void status_stop()
{
    if (out_stream < 0) return;
    {
        std::lock_guard wait_lock(wake_mutex);
        stopping = true;
    }
    wake.notify_all();
    if (ticker.joinable()) ticker.join();
    console_set_hooks(nullptr, nullptr);
    {
        std::unique_lock lock(console_mutex, std::try_to_lock);
        erase();
    }
    call_on_ending_signals(nullptr);
    out_stream = -1;
}
