#include "platform/process_start.h"

#include <signal.h>

void prepare_process() { signal(SIGXFSZ, SIG_IGN); }
