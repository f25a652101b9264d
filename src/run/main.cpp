/*
 * Passes the result of the whole run on as the process exit status.
 */
#include "run/run.h"

int main() { return run_program(); }
