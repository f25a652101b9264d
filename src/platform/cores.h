// How many cores this process may run on: all of the machine's, or fewer
// where the process was confined to some of them (taskset, a container's
// CPU set), so that the search starts no more threads than can run at once;
// and no more than the threads the user may still start (ulimit -u) can
// keep busy, with a searching and a counting thread for each.
#pragma once

// At least 1.
int usable_cores();
