// An advisory lock on the results file for the whole run, so that a second
// run from the same field in the same folder leaves the first one's file
// whole instead of emptying it under it.
#pragma once

// Opens the file (creating it if need be, never emptying it) and takes an
// exclusive lock on it until unlock_for_the_run. False only when
// another process holds the lock; a file that cannot be opened or locked for
// any other reason gives true, and its writes say what is wrong.
bool lock_for_the_run(const char* name);

// Gives the lock back; nothing when none is held.
void unlock_for_the_run();
