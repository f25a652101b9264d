#include "platform/console_mode.h"

// Streams here never change line ends.
void use_binary_console() {}
