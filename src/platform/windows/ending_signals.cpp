#include "platform/ending_signals.h"

// No status line is drawn on Windows, so there is nothing to erase.
std::thread thread_without_signals(void (*work)()) { return std::thread(work); }

void call_on_ending_signals(void (*)(bool)) {}

// Windows has no stop.
void call_before_stops(void (*)()) {}
