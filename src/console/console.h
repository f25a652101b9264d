// The console writer: every text reaches standard output at once, with CR LF
// line ends, so each line is visible (also in a pipe) the moment it is written.
// Texts are given as code page 866 bytes; on a terminal that speaks UTF-8 they
// go out in UTF-8, converted here and nowhere else.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

void console_write(std::string_view text);

// A message of the program's own on standard error, as it is (ASCII, "\n"
// line ends), with the status line taken away around it as for a console
// write.
void console_write_error(std::string_view text);

// Chosen once at start-up: UTF-8 when standard output is a terminal and the
// locale's character set is UTF-8; code page 866 bytes everywhere else.
void choose_console_encoding();
void console_use_utf8(bool on);

// Held around everything that reaches the screen: each console write and
// each drawing of the status line, from whichever thread.
extern std::mutex console_mutex;

// Called with console_mutex held, just before and just after each console
// write: the status line takes itself away and comes back around it.
void console_set_hooks(void (*before_write)(), void (*after_write)());

// Whether the last console text ended its line (a question does not); with
// console_mutex held.
bool console_at_line_start();

// Whether a console write failed; the first failure was said on standard error.
bool console_failed();

// Tests collect the console bytes in a string instead; nullptr goes back to
// standard output.
void console_capture(std::string* sink);
