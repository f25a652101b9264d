/*
 * Keeps the runtime from writing "\n" as "\r\n" on standard output.
 */
#include "platform/console_mode.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void use_binary_console() { _setmode(_fileno(stdout), _O_BINARY); }
