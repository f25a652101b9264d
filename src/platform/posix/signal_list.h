// The signals whose default action ends the process and that a handler can
// catch, less those that were ignored when the program started: under nohup,
// or from a script that ignores Ctrl+C, they stay ignored.
#pragma once

#include <signal.h>

// The first call takes the list, so the program makes it before it installs
// any handler.
const sigset_t& ending_signal_set();
int ending_signal_count();
int ending_signal(int index);

// Whether `number` was ignored when the list was taken.
bool ignored_at_start(int number);

// Async-signal-safe: what call_on_ending_signals and call_before_stops were
// given, for a handler of the platform's own (the key wait's) that takes an
// ending signal, or the stop, first.
void call_first_on_ending_signal(int number);
void call_first_on_stop();
