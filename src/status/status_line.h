// One line on standard error that shows a long search is alive: the time,
// the tours found (of those wanted), the trial moves so far and the moves
// per second, and how far the exact course counter has come; during the key
// wait, that the program waits for a key. Only on a terminal: it appears
// after about a second without a console line, is taken away before each
// console write and put back after it, before a stop (Ctrl+Z) and before a
// signal ends the program, and is erased for good before the program ends.
// With standard error elsewhere, only the key sign shows, on the terminal
// the key is read from.
#pragma once

#include <cstdint>
#include <string>

// As the search begins, with the clock reading its times count from and the
// tours wanted. Does nothing without a terminal.
void status_start(long start_reading, std::int32_t tours_wanted);

// The same on `stream` whatever it is, texts in UTF-8 or code page 866, with
// control sequences or (`escapes` false) a carriage return alone.
void status_start_on(int stream, long start_reading, bool utf8, bool escapes = true, std::int32_t tours_wanted = 1);

// From now on the line says that the program waits for a key, at once.
void status_key_wait();

// Erases the line for good and ends its thread; nothing when it is not running.
void status_stop();

// Async-signal-safe: takes the line off the screen, for a signal that ends
// the program.
void status_erase_now();

// What the line shows at one moment.
// Figures not known yet are left out: no trial moves while none is known,
// no rate, no time left.
struct status_numbers {
    double seconds;           // since the search began
    std::uint64_t steps;      // 0 while none is known
    double steps_per_second;  // -1 while not known
    std::int32_t tours;
    std::int32_t tours_wanted;  // shown beside the tours when more than 1
    std::uint64_t count_done;   // a large count's work done, 0 when none runs
    std::uint64_t count_total;  // of all there is
    int count_number;           // which large count of the search, 0 for the one that is the whole search
    long count_seconds_left;    // -1 while not known
    bool key_wait;
};

// The line's text as code page 866 bytes, at most `columns` - 1 characters:
// shorter words where the full ones do not fit, and the least needed
// figures left out only where not even the shortest fit.
std::string status_text(const status_numbers& numbers, int columns);
