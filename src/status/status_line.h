// One line on standard error that shows a long search is alive: the time,
// the tours and trial steps so far and the steps per second, and what the
// exact course counter is doing; during the key wait, that the program waits
// for a key. Only on a terminal: it appears after about a second without a
// console line, is taken away before each console write and put back after
// it, and is erased for good before the program ends.
#pragma once

#include <cstdint>
#include <string>

// As the search begins, with the clock reading its times count from. Does
// nothing when standard error is not a terminal.
void status_start(long start_reading);

// The same on `stream` whatever it is, texts in UTF-8 or code page 866.
void status_start_on(int stream, long start_reading, bool utf8);

// From now on the line says that the program waits for a key, at once.
void status_key_wait();

// Erases the line for good and ends its thread; nothing when it is not running.
void status_stop();

// Async-signal-safe: takes the line off the screen, for a signal that ends
// the program.
void status_erase_now();

// What the line shows at one moment.
struct status_numbers {
    double seconds;  // since the search began
    std::uint64_t steps;
    std::int32_t tours;
    std::uint64_t count_done;   // the frontier counter's work done, 0 when it is not running
    std::uint64_t count_total;  // of all there is
    bool key_wait;
};

// The line's text as code page 866 bytes, at most `columns` - 1 characters.
std::string status_text(const status_numbers& numbers, int columns);
