// A child process in a pseudo-terminal of its own. The test owns it: on
// every way out of the test's scope (an assertion that fails included) the
// child's process group is killed and the child reaped.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

struct pty_child {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything read from the terminal so far

    pty_child() = default;
    pty_child(const pty_child&) = delete;
    pty_child& operator=(const pty_child&) = delete;
    ~pty_child();
};

// Forks with a new pseudo-terminal as the child's controlling terminal, set
// up with `settings` (the system's defaults for nullptr). True in the child,
// which must end with _exit; false in the test, with child.pid set (or -1).
bool fork_in_pty(pty_child& child, const termios* settings = nullptr);

// Reads until `text` has appeared after `from`, or the time has run out, or
// the terminal has closed. Whether it appeared.
bool read_until(pty_child& child, const std::string& text, int timeout_ms, std::size_t from = 0);

// Waits (up to 10 s) until the terminal is raw, as the key wait sets it: no
// line editing, no signal keys. A key typed then is read by the wait, not
// echoed by the terminal before it.
bool in_key_wait(const pty_child& child);

// Waits up to `timeout_ms` for the child to end by itself, then kills it; its
// wait status, or -1 when it had to be killed.
int finish(pty_child& child, int timeout_ms = 5000);
