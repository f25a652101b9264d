#include "status/status_line.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "platform/clock.h"
#include "platform/ending_signals.h"
#include "platform/terminal.h"
#include "progress/progress.h"

static constexpr long QUIET_MS = 1000;  // without a console line before the line appears
static constexpr long REDRAW_MS = 250;  // at most four drawings a second
static constexpr long TICK_MS = 100;
static constexpr int DEFAULT_COLUMNS = 80;
// A console line written this recently may still wait in the terminal's
// queue, which Ctrl+C and Ctrl+Z throw away, so it may show only in part.
static constexpr long UNSHOWN_MS = 1000;
// The time left of an exact count is shown once this share is done and
// this long has passed: before that the rate says little.
static constexpr double ESTIMATE_SHARE = 0.02;
static constexpr long ESTIMATE_MS = 3000;
// With control sequences the line is drawn from wherever the cursor stands
// (at the start of a line, or after a question) with wrapping off, and the
// cursor is put back: taking it away again is a clear to the end of the line.
// clang-format off
static const char DRAW_BEGIN[] = "\x1b" "7\x1b[?7l";      // save the cursor, no wrapping
static const char DRAW_END[] = "\x1b[K\x1b[?7h\x1b" "8";  // clear the rest, wrapping on, cursor back
// clang-format on
static const char ERASE[] = "\x1b[K";
static const char LINE_END[] = "\r\n";
// Without them (TERM=dumb) it is drawn at the start of an empty line only,
// and a carriage return brings the cursor back; blanks take it away.
static const char BLANKS[] = "                                                                ";

// Set once by status_start_on, read by every drawing.
static int out_stream = -1;
static bool out_utf8 = false;
static bool out_escapes = true;
static bool owns_stream = false;  // opened for the key sign, closed at the end
static bool search_line = true;   // drawn during the search too, not only for the key wait
static long start_ms = 0;
static std::int32_t tours_wanted = 1;

// Only touched with console_mutex held.
static bool shown = false;  // it is to be on the screen between console lines
static bool waiting_for_key = false;
static long last_console_line = 0;
static long last_draw = 0;
static std::string drawn_text;
static std::uint64_t shown_steps = 0;  // never less than shown before

// Also read by signal handlers.
static volatile std::sig_atomic_t drawn = 0;
static volatile std::sig_atomic_t drawn_width = 0;  // characters, for the blanks that take it away
static volatile std::sig_atomic_t dying = 0;
static volatile std::sig_atomic_t console_on_screen = 0;  // standard output is a terminal
static volatile std::sig_atomic_t console_line_open = 0;  // the last console text did not end its line
static std::atomic<long> console_written_at{0};

static std::thread ticker;
static std::mutex wake_mutex;
static std::condition_variable wake;
static bool stopping = false;

static std::string seconds_text(long seconds) { return std::to_string(seconds) + std::string(cp866(u8" с")); }

// The share done with one decimal, rounded down so that 100 % means done.
static std::string share_text(std::uint64_t done, std::uint64_t total)
{
    const auto tenths = static_cast<long>(std::min<long double>(1000.0L * done / total, 1000.0L));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

std::string status_text(const status_numbers& numbers, int columns)
{
    std::string text;
    if (numbers.key_wait) {
        text = std::string(cp866(u8"Нажмите любую клавишу, чтобы завершить программу"));
    } else {
        if (numbers.count_total > 0) {
            text = std::string(cp866(u8"Подсчёт путей: ")) + share_text(numbers.count_done, numbers.count_total);
            if (numbers.count_seconds_left >= 0)
                text += std::string(cp866(u8", ещё ")) + seconds_text(numbers.count_seconds_left);
            text += "; ";
        }
        const double rate = numbers.seconds > 0 ? static_cast<double>(numbers.steps) / numbers.seconds : 0;
        text += std::string(cp866(u8"Поиск: ")) + seconds_text(static_cast<long>(numbers.seconds)) +
                std::string(cp866(u8", решений ")) + std::to_string(numbers.tours);
        if (numbers.tours_wanted > 1) text += std::string(cp866(u8" из ")) + std::to_string(numbers.tours_wanted);
        text += std::string(cp866(u8", пробных ходов ")) + std::to_string(numbers.steps) + ", " +
                std::to_string(static_cast<std::uint64_t>(rate)) + std::string(cp866(u8" в с"));
    }
    // One byte is one character on the screen in either encoding.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (text.size() > room) text.resize(room);
    return text;
}

// The time left of an exact count: its estimated share done keeps pace with
// the time it takes (where the share shown may run ahead of it), so the time
// spent since its start, over that share, is what it takes in all. -1 until
// the estimate has settled.
static long count_seconds_left(std::uint64_t estimate, std::uint64_t total, long now)
{
    const long spent = now - progress_count_start_ms.load(std::memory_order_relaxed);
    if (total == 0 || spent < ESTIMATE_MS) return -1;
    const double share = static_cast<double>(estimate) / static_cast<double>(total);
    if (share < ESTIMATE_SHARE) return -1;
    return static_cast<long>(static_cast<double>(spent) * (1 - std::min(share, 1.0)) / share / 1000.0 + 0.999);
}

// The trial moves settled and those certain to be in the totals, in flight
// ones too, and never fewer than the line has shown already.
static std::uint64_t steps_now()
{
    const std::uint64_t settled = progress_steps.load(std::memory_order_relaxed);
    const std::uint64_t live = progress_steps_live.load(std::memory_order_relaxed);
    shown_steps = std::max({shown_steps, settled, live});
    return shown_steps;
}

static status_numbers numbers_now(long now)
{
    const std::uint64_t done = progress_count_done.load(std::memory_order_relaxed);
    const std::uint64_t total = progress_count_total.load(std::memory_order_relaxed);
    const std::uint64_t estimate = progress_count_estimate.load(std::memory_order_relaxed);
    return {static_cast<double>(now - start_ms) / 1000.0,
            steps_now(),
            progress_tours.load(std::memory_order_relaxed),
            tours_wanted,
            done,
            total,
            count_seconds_left(std::min(estimate, total), total, now),
            waiting_for_key};
}

static int columns_now()
{
    const int columns = terminal_columns(out_stream);
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

static void write_out(const char* bytes, std::size_t size) { write_to_stream(out_stream, bytes, size); }

// Async-signal-safe: takes the line away, with blanks where there are no
// control sequences.
static void write_erase()
{
    if (out_escapes) {
        write_out(ERASE, sizeof ERASE - 1);
        return;
    }
    for (std::size_t left = static_cast<std::size_t>(drawn_width); left > 0;) {
        const std::size_t piece = std::min(left, sizeof BLANKS - 1);
        write_out(BLANKS, piece);
        left -= piece;
    }
    write_out("\r", 1);
}

static std::string drawing(const std::string& text)
{
    const std::string shown_text = out_utf8 ? utf8_from_cp866(text) : text;
    if (out_escapes) return DRAW_BEGIN + shown_text + DRAW_END;
    const std::size_t width = static_cast<std::size_t>(drawn ? drawn_width : 0);
    const std::size_t pad = width > text.size() ? width - text.size() : 0;
    return "\r" + shown_text + std::string(pad, ' ') + "\r";
}

// Async-signal-safe: only a job in the terminal's foreground touches it; in
// the background the line waits (tick after tick) until it is brought back.
static bool may_touch_terminal() { return in_terminal_foreground(out_stream); }

// Draws over the line in place, unless it shows this text already.
static void draw(long now)
{
    if (!out_escapes && console_on_screen && console_line_open) return;  // it would cover a question
    if (!may_touch_terminal()) return;
    const std::string text = status_text(numbers_now(now), columns_now());
    if (drawn && text == drawn_text) return;
    const std::string bytes = drawing(text);
    drawn_width =
        static_cast<std::sig_atomic_t>(std::max(text.size(), static_cast<std::size_t>(drawn ? drawn_width : 0)));
    drawn = 1;  // before the bytes, so that a signal in between still erases
    if (dying) return;
    write_out(bytes.data(), bytes.size());
    drawn_text = text;
    last_draw = now;
}

static void erase()
{
    if (!drawn) return;
    if (may_touch_terminal()) write_erase();
    drawn = 0;
    drawn_width = 0;
}

static void tick()
{
    if (!search_line && !waiting_for_key) return;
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
    console_line_open = !console_at_line_start();
    console_written_at.store(now, std::memory_order_relaxed);
    const bool after_quiet = now - last_console_line >= QUIET_MS;
    last_console_line = now;
    if (!search_line && !waiting_for_key) return;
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

// Async-signal-safe. The terminal threw away what it had not shown yet when
// the key was typed, so a console line written just before may be cut:
// a line end then gives the shell's prompt a line of its own.
static void end_cut_line()
{
    if (!console_on_screen || !may_touch_terminal()) return;
    const long since = clock_milliseconds() - console_written_at.load(std::memory_order_relaxed);
    if (console_line_open || since < UNSHOWN_MS) write_out(LINE_END, sizeof LINE_END - 1);
}

// Once, though the key wait's handler passes the signal on to here as well.
static void erase_for_signal(bool from_keys)
{
    if (dying) return;
    dying = 1;
    if (out_stream < 0) return;
    if (drawn && may_touch_terminal()) write_erase();
    drawn = 0;
    if (from_keys) end_cut_line();
}

void status_erase_now() { erase_for_signal(false); }

// Before a stop the line leaves the screen to the shell; the next tick after
// the continue draws it again.
static void erase_for_stop()
{
    if (out_stream < 0) return;
    if (drawn && may_touch_terminal()) write_erase();
    drawn = 0;
    end_cut_line();
}

static void stop_at_exit() { status_stop(); }

void status_start_on(int stream, long start_reading, bool utf8, bool escapes, std::int32_t wanted)
{
    if (out_stream >= 0) return;
    {
        std::lock_guard lock(console_mutex);
        out_stream = stream;
        out_utf8 = utf8;
        out_escapes = escapes;
        start_ms = start_reading;
        tours_wanted = wanted;
        shown = false;
        waiting_for_key = false;
        last_console_line = clock_milliseconds();
        drawn = 0;
        drawn_width = 0;
        dying = 0;
        drawn_text.clear();
        shown_steps = 0;
        console_on_screen = is_terminal(1);
        // After a question the cursor may stand after the answer's echo or
        // after the question itself (answers typed ahead): taken as open.
        console_line_open = !console_at_line_start();
        console_written_at.store(last_console_line, std::memory_order_relaxed);
    }
    console_set_hooks(before_console_write, after_console_write);
    call_on_ending_signals(erase_for_signal);
    call_before_stops(erase_for_stop);
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    stopping = false;
    try {
        ticker = thread_without_signals(tick_loop);
    } catch (const std::system_error&) {
        // No thread for it: the line goes without its redraws between
        // console lines, and the run goes on.
    }
}

// With standard error elsewhere (2>/dev/null, or another terminal), the
// search goes without the line, but the key sign still goes to the terminal
// the key is read from. With standard output a pipe (`| cat`), nothing is
// drawn: what comes through it reaches the screen after the drawings and
// their erasures, so pieces of the line would stay among the console lines.
void status_start(long start_reading, std::int32_t wanted)
{
    if (is_pipe(1)) return;
    const bool utf8 = locale_speaks_utf8();
    const bool escapes = terminal_takes_escapes();
    const int terminal = open_controlling_terminal();
    if (is_terminal(2) && (terminal < 0 || is_controlling_terminal(2))) {
        if (terminal >= 0) close_stream(terminal);
        search_line = true;
        owns_stream = false;
        status_start_on(2, start_reading, utf8, escapes, wanted);
        return;
    }
    if (terminal < 0) return;
    search_line = false;
    owns_stream = true;
    status_start_on(terminal, start_reading, utf8, escapes, wanted);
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
    call_before_stops(erase_for_stop);
    if (owns_stream) close_stream(out_stream);
    owns_stream = false;
    search_line = true;
    out_stream = -1;
}
