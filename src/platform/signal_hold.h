// Holds back the signals that end the program (Ctrl+C, SIGTERM, SIGHUP and
// every other one whose default action ends the process; on Windows the
// console's control events) while a piece of the results file is written: a
// write that such a signal cuts short would leave half a piece in the file.
// A held signal ends the program as soon as it is released. A thread started
// while the hold is on keeps those signals held for good, so that they reach
// only the thread that writes the results.
#pragma once

void hold_ending_signals();
void release_ending_signals();

// For a worker thread that writes no results: the ending signals stay away
// from it for good, so that they reach the thread that does.
void keep_ending_signals_away();
