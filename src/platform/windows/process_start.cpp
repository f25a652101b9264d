#include "platform/process_start.h"

// Windows has no file-size limit signal.
void prepare_process() {}
