// The console's control events (Ctrl+C, Ctrl+Break, closing the window) end
// the program, but not in the middle of a results piece: the event waits
// until the piece in flight is written (the hold of signal_hold.h).
#pragma once

#include <cstddef>

void watch_console_events();

// Written to standard error by the event before it ends the program.
void note_for_console_events(const char* text, std::size_t size);
