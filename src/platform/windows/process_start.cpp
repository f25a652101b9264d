#include "platform/process_start.h"

#include "platform/windows/console_events.h"

// Windows has no file-size limit signal, and its standard streams need no
// placeholder; a console event must wait for the piece in flight.
void prepare_process() { watch_console_events(); }
