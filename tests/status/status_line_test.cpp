// The status line driven by hand: the progress counters set directly, its
// bytes read from a pipe in place of the terminal.
#include "status/status_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "frontier_count/frontier_count.h"
#include "platform/clock.h"
#include "progress/progress.h"
#include "support/random_course.h"

static std::string text_of(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

TEST(StatusText, WhatTheLineSays)
{
    struct {
        const char* why;
        status_numbers numbers;
        int columns;
        std::string expected;  // UTF-8
    } const cases[] = {
        {"search",
         {12.5, 1000000000, 3, 1, 0, 0, -1, false},
         100,
         text_of(u8"Поиск: 12 с, решений 3, пробных ходов 1000000000, 80000000 в с")},
        {"nothing yet", {0, 0, 0, 1, 0, 0, -1, false}, 100, text_of(u8"Поиск: 0 с, решений 0, пробных ходов 0, 0 в с")},
        {"several tours wanted: found of wanted",
         {4, 8, 2, 10, 0, 0, -1, false},
         100,
         text_of(u8"Поиск: 4 с, решений 2 из 10, пробных ходов 8, 2 в с")},
        {"exact count: the share, rounded down",
         {2, 10, 0, 1, 17, 123, -1, false},
         120,
         text_of(u8"Подсчёт путей: 13.8 %; Поиск: 2 с, решений 0, пробных ходов 10, 5 в с")},
        {"exact count nearly done is not 100 %",
         {2, 10, 0, 1, 99999, 100000, -1, false},
         120,
         text_of(u8"Подсчёт путей: 99.9 %; Поиск: 2 с, решений 0, пробных ходов 10, 5 в с")},
        {"exact count with the time left",
         {20, 10, 0, 1, 1, 2, 42, false},
         120,
         text_of(u8"Подсчёт путей: 50.0 %, ещё 42 с; Поиск: 20 с, решений 0, пробных ходов 10, 0 в с")},
        {"key wait", {9, 5, 1, 1, 0, 0, -1, true}, 100, text_of(u8"Нажмите любую клавишу, чтобы завершить программу")},
        {"one column short of the width, never wrapping",
         {12.5, 1000000000, 3, 1, 0, 0, -1, false},
         13,
         text_of(u8"Поиск: 12 с,")},
        {"a terminal too narrow for anything", {1, 1, 1, 1, 0, 0, -1, true}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(utf8_from_cp866(status_text(c.numbers, c.columns)), c.expected);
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
    ASSERT_FALSE(drain(channel[0], 10000).empty()) << "it never appeared";
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.settled) + " settled, " + std::to_string(s.in_flight) + " in flight");
        progress_steps = s.settled;
        progress_steps_live = s.in_flight;
        usleep(400000);  // more than a redraw's wait
        const std::vector<std::string> texts = drawn_texts(drain(channel[0], 0));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(moves_in(texts.back()), s.shown) << texts.back();
    }
    status_stop();
    progress_steps = 0;
    progress_steps_live = 0;
    close(channel[0]);
    close(channel[1]);
}

// A real exact count of a second or two on one thread, with its progress
// shown: the share rises over the drawings and never goes back.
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
    std::thread count([&] { (void)frontier_count_courses(state.field, state.free); });
    for (int waited = 0; waited < 10000 && progress_count_total == 0; ++waited) usleep(1000);
    std::string more;
    while ((more = drain(channel[0], 200)), progress_count_total != 0) bytes += more;
    count.join();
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
    }
    ASSERT_GE(shares.size(), 2u) << "too few drawings during the count";
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << "drawing " << i;
    EXPECT_GT(shares.back(), shares.front());
    EXPECT_LT(shares.back(), 100.0);
}
