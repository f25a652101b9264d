// The status line driven by hand: the progress counters set directly, its
// bytes read from a pipe in place of the terminal.
#include "status/status_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "frontier_count/frontier_count.h"
#include "platform/clock.h"
#include "progress/progress.h"
#include "search/board.h"
#include "search/scheduler.h"
#include "search/search.h"
#include "search/tour_possible.h"
#include "search/walk.h"
#include "support/random_course.h"
#include "support/tour_recorder.h"

static std::string text_of(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

// The figures: seconds, trial moves (0: none known), moves per second (-1:
// not known), tours, tours wanted, count done of total, which count (0: the
// whole search), its seconds left (-1: not known), key wait.
TEST(StatusText, WhatTheLineSays)
{
    struct {
        const char* why;
        status_numbers numbers;
        int columns;
        std::string expected;  // UTF-8
    } const cases[] = {
        {"search",
         {12.5, 1000000000, 80000000, 3, 1, 0, 0, 0, -1, false},
         100,
         text_of(u8"Поиск: 12 с, решений 3, пробных ходов 1000000000, 80000000 в с")},
        {"nothing known yet: no moves, no rate",
         {0, 0, -1, 0, 1, 0, 0, 0, -1, false},
         100,
         text_of(u8"Поиск: 0 с, решений 0")},
        {"several tours wanted: found of wanted",
         {4, 8, 2, 2, 10, 0, 0, 0, -1, false},
         100,
         text_of(u8"Поиск: 4 с, решений 2 из 10, пробных ходов 8, 2 в с")},
        {"the whole search one count: its share, rounded down, and no moves before its end",
         {2, 0, -1, 0, 1, 17, 123, 0, -1, false},
         120,
         text_of(u8"Подсчёт путей: 13.8 %; Поиск: 2 с, решений 0")},
        {"a count nearly done is not 100 %",
         {2, 10, 5, 0, 1, 99999, 100000, 0, -1, false},
         120,
         text_of(u8"Подсчёт путей: 99.9 %; Поиск: 2 с, решений 0, пробных ходов 10, 5 в с")},
        {"a count inside a search: which one, and the time it has left",
         {20, 10, 3, 0, 1, 1, 2, 3, 42, false},
         120,
         text_of(u8"Подсчёт путей #3: 50.0 %, ещё 42 с; Поиск: 20 с, решений 0, пробных ходов 10, 3 в с")},
        {"key wait",
         {9, 5, 1, 1, 1, 0, 0, 0, -1, true},
         100,
         text_of(u8"Нажмите любую клавишу, чтобы завершить программу")},
        {"a terminal too narrow for anything", {1, 1, 1, 1, 1, 0, 0, 0, -1, true}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(utf8_from_cp866(status_text(c.numbers, c.columns)), c.expected);
    }
}

// On a narrow terminal the words get shorter before any figure goes, and
// where not even the shortest fit, the rate goes first, then the seconds,
// then the time left; the line is never wider than a column short of the
// terminal.
TEST(StatusText, NarrowTerminalsKeepTheFigures)
{
    const status_numbers count_in_search{1.5, 415372780021, 405372780021.0, 0, 1, 764, 1000, 12, 31, false};
    const status_numbers wanted{125, 123456789, 987654, 2, 10, 0, 0, 0, -1, false};
    struct {
        const status_numbers* numbers;
        int columns;
        std::string expected;  // UTF-8
    } const cases[] = {
        {&count_in_search, 120,
         text_of(u8"Подсчёт путей #12: 76.4 %, ещё 31 с; Поиск: 1 с, решений 0, пробных ходов 415372780021, "
                 u8"405372780021 в с")},
        {&count_in_search, 100,
         text_of(u8"Подсчёт #12: 76.4 %, ещё 31 с; Поиск 1 с, решений 0, ходов 415372780021, 405372780021 в с")},
        {&count_in_search, 80, text_of(u8"#12 76.4 % ещё 31 с; 1 с, реш. 0, ходов 415372780021, 405372780021/с")},
        {&count_in_search, 60, text_of(u8"#12 76.4% 31с; 1с 0 415372780021 405372780021/с")},
        {&count_in_search, 40, text_of(u8"#12 76.4% 31с; 1с 0 415372780021")},
        {&count_in_search, 32, text_of(u8"#12 76.4% 31с; 0 415372780021")},
        {&count_in_search, 26, text_of(u8"#12 76.4%; 0 415372780021")},
        {&count_in_search, 25, text_of(u8"#12 76.4%; 0")},
        {&wanted, 67, text_of(u8"Поиск: 125 с, решений 2 из 10, пробных ходов 123456789, 987654 в с")},
        {&wanted, 66, text_of(u8"Поиск 125 с, решений 2 из 10, ходов 123456789, 987654 в с")},
        {&wanted, 50, text_of(u8"125 с, реш. 2/10, ходов 123456789, 987654/с")},
        {&wanted, 30, text_of(u8"125с 2/10 123456789 987654/с")},
        {&wanted, 20, text_of(u8"125с 2/10 123456789")},
        {&wanted, 19, text_of(u8"2/10 123456789")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        const std::string text = status_text(*c.numbers, c.columns);
        EXPECT_LT(text.size(), static_cast<std::size_t>(c.columns));
        EXPECT_EQ(utf8_from_cp866(text), c.expected);
    }
}

// Reads what the status line wrote so far, waiting up to `timeout_ms` for
// the first bytes.
static std::string drain(int fd, int timeout_ms)
{
    std::string bytes;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, bytes.empty() ? timeout_ms : 0) > 0) {
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

static const std::string ERASE = "\x1b[K";
static const std::string DRAW_BEGIN =
    "\x1b"
    "7\x1b[?7l";
static const std::string DRAW_END =
    "\x1b[K\x1b[?7h\x1b"
    "8";

static std::string drawing(const std::string& cp866_text) { return DRAW_BEGIN + cp866_text + DRAW_END; }

TEST(StatusLine, AppearsAfterAQuietSecondAndStepsAsideForConsoleLines)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    std::string console;
    console_capture(&console);
    progress_steps = 4000000;
    progress_tours = 2;
    const long start = clock_milliseconds();
    status_start_on(channel[1], start, false);

    // Nothing for the first second, then the counters as they stand.
    const std::string first = drain(channel[0], 10000);
    const long appeared = clock_milliseconds();
    EXPECT_GE(appeared - start, 900);
    ASSERT_EQ(first.substr(0, DRAW_BEGIN.size()), DRAW_BEGIN);
    EXPECT_NE(first.find(std::string(cp866(u8"решений 2, пробных ходов 4000000"))), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - DRAW_END.size()), DRAW_END);

    // A console line after the quiet second: erased before it, back after it.
    console_write(cp866(u8"Решение\n"));
    const std::string around = drain(channel[0], 0);
    ASSERT_EQ(around.substr(0, ERASE.size()), ERASE);
    EXPECT_NE(around.find(std::string(cp866(u8"Поиск: ")), ERASE.size()), std::string::npos) << around;
    // The next one comes at once: the line stays away until the next quiet second.
    console_write("x\n");
    EXPECT_EQ(drain(channel[0], 0), ERASE);
    EXPECT_EQ(console, std::string(cp866(u8"Решение\r\nx\r\n")));

    // The key wait says so at once; the end erases it.
    status_key_wait();
    EXPECT_EQ(drain(channel[0], 0), drawing(std::string(cp866(u8"Нажмите любую клавишу, чтобы завершить программу"))));
    status_stop();
    EXPECT_EQ(drain(channel[0], 0), ERASE);
    status_stop();         // a second stop writes nothing
    console_write("y\n");  // nor does a console line after the end
    EXPECT_EQ(drain(channel[0], 300), "");
    console_capture(nullptr);
    progress_steps = 0;
    progress_tours = 0;
    close(channel[0]);
    close(channel[1]);
}

TEST(StatusLine, RedrawnOnlyWhenItChangesAndAtMostFourTimesASecond)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    progress_steps = 0;
    status_start_on(channel[1], clock_milliseconds(), true);
    // Steps change all the time: every tick could show a new text.
    const long until = clock_milliseconds() + 3000;
    for (std::uint64_t step = 1; clock_milliseconds() < until; ++step) {
        progress_steps = step;
        usleep(1000);
    }
    status_stop();
    const long took = clock_milliseconds() - (until - 3000);
    const std::string bytes = drain(channel[0], 0);
    ASSERT_GE(bytes.size(), ERASE.size());
    EXPECT_EQ(bytes.substr(bytes.size() - ERASE.size()), ERASE) << "the end erases it";
    std::vector<std::string> texts;
    for (std::size_t at = bytes.find(DRAW_BEGIN); at != std::string::npos; at = bytes.find(DRAW_BEGIN, at + 1))
        texts.push_back(bytes.substr(at + DRAW_BEGIN.size(), bytes.find(DRAW_END, at) - at - DRAW_BEGIN.size()));
    ASSERT_GE(texts.size(), 1u) << "it never appeared";
    EXPECT_LE(static_cast<long>(texts.size()), took / 250 + 1);
    for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i], texts[i - 1]) << "drawn again unchanged";
    // In UTF-8 when asked to.
    EXPECT_EQ(texts[0].substr(0, 12), text_of(u8"Поиск: "));
    progress_steps = 0;
    close(channel[0]);
    close(channel[1]);
}

// The texts of every drawing in the bytes, in order.
static std::vector<std::string> drawn_texts(const std::string& bytes)
{
    std::vector<std::string> texts;
    for (std::size_t at = bytes.find(DRAW_BEGIN); at != std::string::npos; at = bytes.find(DRAW_BEGIN, at + 1))
        texts.push_back(bytes.substr(at + DRAW_BEGIN.size(), bytes.find(DRAW_END, at) - at - DRAW_BEGIN.size()));
    return texts;
}

static std::uint64_t moves_in(const std::string& cp866_text)
{
    const std::string label = std::string(cp866(u8"пробных ходов "));
    const std::size_t at = cp866_text.find(label);
    return at == std::string::npos ? 0 : std::strtoull(cp866_text.c_str() + at + label.size(), nullptr, 10);
}

// The trial moves shown are the larger of the settled ones and those still
// in flight, and never fewer than shown before: a count in flight that
// starts again from less, or settled steps behind the work done, do not
// bring the figure back.
TEST(StatusLine, TrialMovesShownNeverGoBack)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    progress_steps = 0;
    progress_steps_live = 0;
    status_start_on(channel[1], clock_milliseconds(), false);
    struct {
        std::uint64_t settled, in_flight, shown;
    } const steps[] = {
        {100, 0, 100},                         // only settled steps so far
        {100, 5000, 5000},                     // the work in flight is ahead
        {6000, 5000, 6000}, {6000, 10, 6000},  // in flight falls back: the figure does not
        {10, 10, 6000},     {7000, 7500, 7500},
    };
    std::vector<std::string> texts = drawn_texts(drain(channel[0], 10000));
    ASSERT_FALSE(texts.empty()) << "it never appeared";
    std::string last = texts.back();  // what stands on the screen
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.settled) + " settled, " + std::to_string(s.in_flight) + " in flight");
        progress_steps = s.settled;
        progress_steps_live = s.in_flight;
        usleep(400000);  // more than a redraw's wait
        texts = drawn_texts(drain(channel[0], 0));
        if (!texts.empty()) last = texts.back();
        EXPECT_EQ(moves_in(last), s.shown) << last;
    }
    status_stop();
    progress_steps = 0;
    progress_steps_live = 0;
    close(channel[0]);
    close(channel[1]);
}

// A real exact count of a second or two on one thread, with its progress
// shown: the share rises over the drawings and never goes back, and with
// no trial move known yet, neither moves nor a rate are shown.
TEST(StatusLine, ShareOfAnExactCountRises)
{
    std::mt19937 random(5);
    const course_end state = random_cut_course(random, 39);
    const int threads = frontier_count_threads, progress_fields = frontier_count_progress_fields;
    frontier_count_threads = 1;
    frontier_count_progress_fields = 20;
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    status_start_on(channel[1], clock_milliseconds(), false);
    std::string bytes = drain(channel[0], 10000);  // the line is up: the count's drawings follow
    // As the whole search of a start field without a tour.
    progress_search_is_count = true;
    std::thread count([&] { (void)frontier_count_courses(state.field, state.free); });
    for (int waited = 0; waited < 10000 && progress_count_total == 0; ++waited) usleep(1000);
    std::string more;
    while ((more = drain(channel[0], 200)), progress_count_total != 0) bytes += more;
    count.join();
    progress_search_is_count = false;
    bytes += drain(channel[0], 0);
    status_stop();
    frontier_count_threads = threads;
    frontier_count_progress_fields = progress_fields;
    close(channel[0]);
    close(channel[1]);

    const std::string label = std::string(cp866(u8"Подсчёт путей: "));
    std::vector<double> shares;
    for (const std::string& text : drawn_texts(bytes)) {
        const std::size_t at = text.find(label);
        if (at != std::string::npos) shares.push_back(std::strtod(text.c_str() + at + label.size(), nullptr));
        EXPECT_EQ(text.find(std::string(cp866(u8"ходов"))), std::string::npos) << text;
        EXPECT_EQ(text.find(std::string(cp866(u8" в с"))), std::string::npos) << text;
    }
    ASSERT_GE(shares.size(), 2u) << "too few drawings during the count";
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << "drawing " << i;
    EXPECT_GT(shares.back(), shares.front());
    EXPECT_LT(shares.back(), 100.0);
}

// A state whose search for one tour counts 17 subtrees of 26 free fields
// or more, in half a second.
static constexpr int SEARCH_SEED = 1;
static constexpr int SEARCH_FREE = 34;
static constexpr int SHOWN_FROM = 26;

// The state of a search: the knight on the last field of `course`, every
// field of it taken.
static void place_course(const course_end& state)
{
    init_course(1, 1);
    course_letter[1] = IDLE_LETTER;
    course_digit[1] = IDLE_DIGIT;
    const int depth = FIELD_COUNT - std::popcount(state.free);
    course_letter[depth] = letter_of_field(state.field);
    course_digit[depth] = digit_of_field(state.field);
    for (int field = 0; field < FIELD_COUNT; ++field) field_taken[field + 1] = !(state.free & bit_of(field));
    solutions = 0;
    steps = 0.0;
}

// A search on 4 threads that counts several large subtrees on all of them,
// one after another, each its share from 0 to 100 again: what the line
// reads of them, read while they begin and end, never shows a smaller
// share under the same number, nor an earlier number after a later one.
TEST(StatusLine, ShareNeverFallsAcrossTheCountsOfASearch)
{
    std::mt19937 random(SEARCH_SEED);
    course_end state;
    while (!random_course(random, static_cast<int>(random() % FIELD_COUNT), SEARCH_FREE, state) ||
           !colours_fit(state.field, state.free) || !tour_possible(state.field, state.free)) {}
    place_course(state);
    const int progress_fields = frontier_count_progress_fields, threads = frontier_count_threads;
    frontier_count_progress_fields = SHOWN_FROM;
    frontier_count_threads = 4;
    set_search_threads(4);
    set_exact_count_fields(SHOWN_FROM - 6, SHOWN_FROM);
    set_tour_look(SHOWN_FROM, 0);
    std::atomic<bool> done{false};
    std::vector<count_figures> seen;
    std::thread watcher([&] {
        while (!done) {
            const count_figures now = count_figures_now();
            if (now.total && (seen.empty() || now.number != seen.back().number || now.done != seen.back().done))
                seen.push_back(now);
        }
    });
    const std::vector<recorded_tour> tours = run_search(knight_move, FIELD_COUNT - SEARCH_FREE, 1);
    done = true;
    watcher.join();
    set_tour_look(0, -1);
    set_exact_count_fields(0, 0);
    set_search_threads(0);
    frontier_count_progress_fields = progress_fields;
    frontier_count_threads = threads;
    std::set<int> numbers;
    for (const count_figures& f : seen) numbers.insert(f.number);
    EXPECT_EQ(tours.size(), 1u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].number, seen[i - 1].number) << "sample " << i;
        if (seen[i].number == seen[i - 1].number) {
            EXPECT_GE(seen[i].done, seen[i - 1].done) << "sample " << i;
        }
        EXPECT_LT(seen[i].done, seen[i].total) << "sample " << i;
    }
    EXPECT_GE(numbers.size(), 3u) << "too few large counts to go from one to the next";
}
