// The console's control events (Ctrl+C, Ctrl+Break, closing the window) end
// the program, but not in the middle of a results piece: the event waits
// until the piece in flight is written (the hold of signal_hold.h).
#pragma once

void watch_console_events();
