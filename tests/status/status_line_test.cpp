// The status line driven by hand: the progress counters set directly, its
// bytes read from a pipe in place of the terminal.
#include "status/status_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp866.h"
#include "console/utf8.h"
#include "platform/clock.h"
#include "progress/progress.h"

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
         text_of(u8"Подсчёт путей: 50.0 %, осталось 42 с; Поиск: 20 с, решений 0, пробных ходов 10, 0 в с")},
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
