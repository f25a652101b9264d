#include "platform/ending_signals.h"

// No status line is drawn on Windows, so there is nothing to erase.
std::thread thread_without_signals(void (*work)()) { return std::thread(work); }

void call_on_ending_signals(void (*)(bool)) {}

// A console event ends the program in the thread the system starts for it,
// after the results piece in flight: the loss was said when it happened.
void say_on_ending_signals(const char*, std::size_t) {}

// Windows has no stop.
void call_before_stops(void (*)()) {}
