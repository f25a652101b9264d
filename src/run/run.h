// The run from start to end.
#pragma once

#include "run/options.h"

// Everything before the search: the dialogue (or the answers from the
// command line), the results file with its header, the course and the board.
// False when standard input ended before all three answers were given; then
// nothing else has been done.
bool prepare_run(const command_line& line);

// The whole run, from the command line's arguments; the process exit status.
int run_program(int argc, const char* const* argv);
