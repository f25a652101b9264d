// What the console texts and the status line need to know of the streams.
#pragma once

#include <cstddef>

// Whether the stream (1 standard output, 2 standard error) is a terminal.
bool is_terminal(int stream);

// Whether the stream is a pipe (or a socket): what goes through it reaches
// the screen later than what is written to the terminal straight away.
bool is_pipe(int stream);

// Async-signal-safe: whether the process may touch the terminal on `stream`
// now, that is, whether it is in the terminal's foreground process group. A
// background job that sets its modes or writes to it (with `stty tostop`)
// is stopped; true also for a terminal that is not the controlling one,
// where no job control applies.
bool in_terminal_foreground(int stream);

// Whether the terminal named by TERM takes control sequences (save and
// restore the cursor, clear to the end of the line, wrapping off): not
// without a TERM, nor for "dumb", where only a carriage return is safe.
bool terminal_takes_escapes();

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes text in UTF-8.
bool locale_speaks_utf8();

// Whether a locale name's character set (after the '.', before any '@') is
// UTF-8, in any spelling: "ru_RU.UTF-8", "C.utf8".
bool locale_name_says_utf8(const char* name);

// The width of the terminal on `stream` in columns; 0 when it is not known.
int terminal_columns(int stream);

// The controlling terminal opened for writing, or -1 when there is none.
int open_controlling_terminal();
void close_stream(int stream);

// Whether the stream is the process's controlling terminal.
bool is_controlling_terminal(int stream);

// Async-signal-safe: writes all of the bytes, giving up quietly on an error.
void write_to_stream(int stream, const char* bytes, std::size_t size);

// Writes all of the bytes, waiting while the stream would block (a
// non-blocking pipe whose reader pauses); false, with errno set, on an error.
bool write_whole(int stream, const char* bytes, std::size_t size);
