// The run from start to end.
#pragma once

// Everything before the search: the dialogue, the results file with its
// header, the course and the board. False when standard input ended before
// all three answers were given; then nothing else has been done.
bool prepare_run();

// The whole run; the process exit status.
int run_program();
