#include "platform/ending_signals.h"

#include "platform/windows/console_events.h"

// No status line is drawn on Windows, so there is nothing to erase.
std::thread thread_without_signals(void (*work)()) { return std::thread(work); }

void call_on_ending_signals(void (*)(bool)) {}

void say_on_ending_signals(const char* text, std::size_t size) { note_for_console_events(text, size); }

// Windows has no stop.
void call_before_stops(void (*)()) {}
