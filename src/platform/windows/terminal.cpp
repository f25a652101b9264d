#include "platform/terminal.h"

// The Windows console keeps what it had: code page 866 bytes, and no status
// line, whose control sequences an older console would print as they are.
bool is_terminal(int) { return false; }

bool locale_speaks_utf8() { return false; }

int terminal_columns(int) { return 0; }
