// The controlling terminal from the end of the dialogue to the end of the
// key wait, not standard input: what is left of the last answer line does
// not end the wait, a key typed during the search does. Without a
// controlling terminal there is nothing to set and no key to wait for.
//
// On every way out (the key, a signal that ends the program) the terminal
// gets back the settings it had; on a stop (Ctrl+Z, SIGTSTP) it gets them
// back for the shell, and on SIGCONT the program's mode is set again. Its
// modes are set only while the process is the terminal's foreground job.
#pragma once

// For the search: no echo and no line editing, so typed keys do not show up
// among the console lines; the signal keys (Ctrl+C) still work.
void quiet_terminal();

// Without the key wait and with standard input elsewhere than the terminal
// (--no-wait </dev/null): the terminal's modes are left as they are, but a
// stop (Ctrl+Z) still takes the status line away first.
void follow_terminal();

// Waits for one key press with the terminal raw (also Ctrl+C is just a key),
// then gives the terminal its settings back.
void wait_for_key();

// Without a key wait (--no-wait): the terminal gets back the settings it had,
// and keys typed during the search are thrown away.
void give_terminal_back();
