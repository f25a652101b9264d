// The console writer: every text reaches standard output at once, with CR LF
// line ends, so each line is visible (also in a pipe) the moment it is written.
#pragma once

#include <string>
#include <string_view>

void console_write(std::string_view text);

// Whether a console write failed; the first failure was said on standard error.
bool console_failed();

// Tests collect the console bytes in a string instead; nullptr goes back to
// standard output.
void console_capture(std::string* sink);
