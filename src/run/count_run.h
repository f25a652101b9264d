// knight7 --count: how many tours there are and what finding them all would
// take, counted exactly instead of searched, without dialogue, results file
// or key wait.
#pragma once

#include "run/options.h"

// The figures of the field the command line names, or of every field; the
// process exit status.
int run_count(const command_line& line);
