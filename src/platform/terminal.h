// What the console texts and the status line need to know of the streams.
#pragma once

// Whether the stream (1 standard output, 2 standard error) is a terminal
// that takes the status line's control sequences (carriage return, clear to
// end of line).
bool is_terminal(int stream);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes text in UTF-8.
bool locale_speaks_utf8();

// The width of the terminal on `stream` in columns; 0 when it is not known.
int terminal_columns(int stream);
