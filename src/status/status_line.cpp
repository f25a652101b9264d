#include "status/status_line.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "platform/clock.h"
#include "platform/ending_signals.h"
#include "platform/terminal.h"
#include "progress/progress.h"
#include "status/time_left.h"
#include "tuning/tuning.h"

static constexpr int DEFAULT_COLUMNS = 80;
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
static long steps_reached_ms = 0;      // the running time when they were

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

// The words of the line, from the full ones to the shortest: a narrow
// terminal gets the first form that fits, so every figure stays in view.
struct line_words {
    std::string_view count;      // before the count's number and share
    std::string_view count_end;  // after its number
    std::string_view percent;    // after the share
    std::string_view left;       // before the time left
    std::string_view groups;     // between the count's part and the search's
    std::string_view search;     // before the search's seconds
    std::string_view seconds;    // after any seconds
    std::string_view tours;      // before the tours found
    std::string_view of_wanted;  // between them and the tours wanted
    std::string_view moves;      // before the trial moves
    std::string_view rate;       // before the rate
    std::string_view rate_end;
};

static constexpr auto COUNT_LONG = cp866(u8"Подсчёт путей");
static constexpr auto COUNT_SHORT = cp866(u8"Подсчёт");
static constexpr auto LEFT = cp866(u8", ещё ");
static constexpr auto LEFT_SHORT = cp866(u8" ещё ");
static constexpr auto SEARCH = cp866(u8"Поиск: ");
static constexpr auto SEARCH_SHORT = cp866(u8"Поиск ");
static constexpr auto SECONDS = cp866(u8" с");
static constexpr auto SECONDS_SHORT = cp866(u8"с");
static constexpr auto TOURS = cp866(u8", решений ");
static constexpr auto TOURS_SHORT = cp866(u8", реш. ");
static constexpr auto OF_WANTED = cp866(u8" из ");
static constexpr auto MOVES = cp866(u8", пробных ходов ");
static constexpr auto MOVES_SHORT = cp866(u8", ходов ");
static constexpr auto RATE_END = cp866(u8" в с");
static constexpr auto RATE_END_SHORT = cp866(u8"/с");

static const line_words WORDS[] = {
    {COUNT_LONG, ": ", " %", LEFT, "; ", SEARCH, SECONDS, TOURS, OF_WANTED, MOVES, ", ", RATE_END},
    {COUNT_SHORT, ": ", " %", LEFT, "; ", SEARCH_SHORT, SECONDS, TOURS, OF_WANTED, MOVES_SHORT, ", ", RATE_END},
    {"", " ", " %", LEFT_SHORT, "; ", "", SECONDS, TOURS_SHORT, "/", MOVES_SHORT, ", ", RATE_END_SHORT},
    {"", " ", "%", " ", "; ", "", SECONDS_SHORT, " ", "/", " ", " ", RATE_END_SHORT},
};
static constexpr int WORD_FORMS = sizeof WORDS / sizeof WORDS[0];

// The figures a narrow line leaves out last of all, least needed first,
// once even the shortest words do not fit.
static constexpr int RATE = 1, SEARCH_SECONDS = 2, TIME_LEFT = 4;

// The share done with one decimal, rounded down so that 100 % means done.
static std::string share_text(std::uint64_t done, std::uint64_t total)
{
    const auto tenths = static_cast<long>(std::min<long double>(1000.0L * done / total, 1000.0L));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

static std::string line_in_words(const status_numbers& n, const line_words& w, int left_out)
{
    std::string text;
    if (n.count_total > 0) {
        text += w.count;
        if (n.count_number > 0) text += (w.count.empty() ? "#" : " #") + std::to_string(n.count_number);
        if (!text.empty()) text += w.count_end;
        text += share_text(n.count_done, n.count_total);
        text += w.percent;
        if (n.count_seconds_left >= 0 && !(left_out & TIME_LEFT)) {
            text += w.left;
            text += std::to_string(n.count_seconds_left);
            text += w.seconds;
        }
        text += w.groups;
    }
    text += w.search;
    if (!(left_out & SEARCH_SECONDS)) {
        text += std::to_string(static_cast<long>(n.seconds));
        text += w.seconds;
        text += w.tours;
    }
    text += std::to_string(n.tours);
    if (n.tours_wanted > 1) {
        text += w.of_wanted;
        text += std::to_string(n.tours_wanted);
    }
    if (n.steps > 0) {
        text += w.moves;
        text += std::to_string(n.steps);
    }
    if (n.steps_per_second >= 0 && !(left_out & RATE)) {
        text += w.rate;
        text += std::to_string(static_cast<std::uint64_t>(n.steps_per_second));
        text += w.rate_end;
    }
    return text;
}

std::string status_text(const status_numbers& numbers, int columns)
{
    // One byte is one character on the screen in either encoding.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    std::string text;
    if (numbers.key_wait) {
        text = std::string(cp866(u8"Нажмите любую клавишу, чтобы завершить программу"));
    } else {
        for (int form = 0; form < WORD_FORMS && (text.empty() || text.size() > room); ++form)
            text = line_in_words(numbers, WORDS[form], 0);
        for (int left_out : {RATE, RATE | SEARCH_SECONDS, RATE | SEARCH_SECONDS | TIME_LEFT})
            if (text.size() > room) text = line_in_words(numbers, WORDS[WORD_FORMS - 1], left_out);
    }
    // A figure cut short would be a wrong one: only whole words go.
    if (text.size() > room) {
        const std::size_t space = numbers.key_wait ? std::string::npos : text.rfind(' ', room);
        text.resize(space != std::string::npos ? space : room);
    }
    return text;
}

// The clock less the time the program stood stopped (Ctrl+Z) since the
// line began: the rate and the time left count only the time it ran.
static std::atomic<long> stopped_ms{0};
static std::atomic<long> stop_began{0};  // 0 while not stopped

static long running_ms(long now) { return now - stopped_ms.load(std::memory_order_relaxed); }

// Async-signal-safe: the program stops now.
static void note_stop() { stop_began.store(clock_milliseconds(), std::memory_order_relaxed); }

// The first tick after the continue adds the stop to the time not run.
static void note_continue(long now)
{
    const long began = stop_began.exchange(0, std::memory_order_relaxed);
    if (began != 0 && now > began) stopped_ms.fetch_add(now - began, std::memory_order_relaxed);
}

// Only touched with console_mutex held: the count the line last saw, the
// time not run before it began, and how its records went.
static int seen_count = 0;
static long stopped_before_count = 0;
static count_history count_moments;

// The time left of a large count, from the running time (stops left out)
// its records took so far; -1 while it cannot be told.
static long count_seconds_left(const count_figures& count, long now)
{
    if (count.total == 0) return -1;
    if (count.number != seen_count) {
        seen_count = count.number;
        stopped_before_count = stopped_ms.load(std::memory_order_relaxed);
        history_clear(count_moments);
    }
    const long ran = now - count.start_ms - (stopped_ms.load(std::memory_order_relaxed) - stopped_before_count);
    if (count.whole == 0) return -1;
    history_note(count_moments, {ran, static_cast<double>(count.records), static_cast<double>(count.whole)});
    return history_seconds_left(count_moments, ran);
}

// The trial moves settled and those certain to be in the totals, in flight
// ones too, and never fewer than the line has shown already; with the
// running time at which they were reached, for the rate.
static std::uint64_t steps_now(long now)
{
    const std::uint64_t settled = progress_steps.load(std::memory_order_relaxed);
    const std::uint64_t live = progress_steps_live.load(std::memory_order_relaxed);
    const std::uint64_t steps = std::max({shown_steps, settled, live});
    if (steps > shown_steps) steps_reached_ms = running_ms(now);
    shown_steps = steps;
    return steps;
}

// Moves per second up to the moment they were reached: while a count adds
// its moves only at its end, the rate stands still rather than fall.
static double steps_per_second(std::uint64_t steps)
{
    const long ran = steps_reached_ms - start_ms;
    if (steps == 0 || ran <= 0) return -1;
    return static_cast<double>(steps) * 1000.0 / static_cast<double>(ran);
}

static status_numbers numbers_now(long now)
{
    note_continue(now);  // a console line may come before the next tick
    const count_figures count = count_figures_now();
    const std::uint64_t steps = steps_now(now);
    return {static_cast<double>(now - start_ms) / 1000.0,
            steps,
            steps_per_second(steps),
            progress_tours.load(std::memory_order_relaxed),
            tours_wanted,
            count.done,
            count.total,
            progress_search_is_count.load(std::memory_order_relaxed) ? 0 : count.number,
            count_seconds_left(count, now),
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
        note_continue(clock_milliseconds());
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
    note_stop();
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
        steps_reached_ms = 0;
        seen_count = 0;
        history_clear(count_moments);
        stopped_ms.store(0, std::memory_order_relaxed);
        stop_began.store(0, std::memory_order_relaxed);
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
