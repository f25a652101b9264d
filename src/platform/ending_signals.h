// The status line's side of the signals that end the program (Ctrl+C,
// SIGTERM, SIGHUP and every other one whose default action ends it).
#pragma once

#include <cstddef>
#include <thread>

// Runs `work` on a thread of its own that no signal is delivered to: the
// ending signals reach the main thread, which holds them back while a piece
// of the results file is written.
std::thread thread_without_signals(void (*work)());

// Has `first` called at the start of each ending signal's handling, before
// the signal does what it did before (its earlier handler, or ending the
// program). `from_keys` is true for the signals that the terminal's keys
// send (Ctrl+C, Ctrl+Backslash), which also throw away the output that the
// terminal has not shown yet. `first` must be async-signal-safe; nullptr
// puts back what was.
void call_on_ending_signals(void (*first)(bool from_keys));

// Has `text` written to standard error when an ending signal ends the
// program, once, after the `first` call above: what the program could no
// longer do, said before it goes. The text must stay unchanged until it is
// replaced; nullptr says nothing.
void say_on_ending_signals(const char* text, std::size_t size);

// Has `before_stop` called just before the program stops for Ctrl+Z
// (SIGTSTP), while the key wait's handlers are in; async-signal-safe.
void call_before_stops(void (*before_stop)());
