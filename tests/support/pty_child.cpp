/*
 * Runs a child in a pseudo-terminal and follows it from the master side, where its output is
 * gathered in `seen` and its terminal settings are polled. A positive `pid` means that the child
 * is still to be reaped. finish sets it to -1 after reaping, so that the destructor does not
 * signal a process number that may by then belong to another process.
 */
#include "support/pty_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

pty_child::~pty_child()
{
    if (pid > 0) {
        kill(-pid, SIGKILL);  // the child leads its own session and group
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
}

bool fork_in_pty(pty_child& child, const termios* settings)
{
    child.pid = forkpty(&child.master, nullptr, settings, nullptr);
    return child.pid == 0;
}

bool read_until(pty_child& child, const std::string& text, int timeout_ms, std::size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches the gathered text, not just the newest piece, so a text split over two reads is
    // found, as is one that came during an earlier call.
    while (child.seen.find(text, from) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{child.master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(child.master, buffer, sizeof buffer);
        // On Linux a read from the master fails once the child's side is closed, so an ended child
        // gives false here without waiting out the time.
        if (got <= 0) return false;
        child.seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool in_key_wait(const pty_child& child)
{
    for (int i = 0; i < 1000; ++i) {
        termios settings;
        // On Linux the master descriptor reports the settings of the child's side. Both flags must
        // be clear.
        if (tcgetattr(child.master, &settings) == 0 && !(settings.c_lflag & (ICANON | ISIG))) return true;
        usleep(10000);
    }
    return false;
}

int finish(pty_child& child, int timeout_ms)
{
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            return status;
        }
        usleep(10000);
    }
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
    return -1;
}
