#include "platform/key_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/terminal_state.h"

// A child process in a pseudo-terminal of its own: it says "W" when it is
// about to wait, then reports whether the terminal settings came back the
// same and whether anything of the key was left unread.
struct pty_child {
    pid_t pid;
    int master;
};

static void say(const char* text) { (void)!write(1, text, std::strlen(text)); }

static pty_child start_waiting_child(int delay_before_wait_ms)
{
    pty_child child{};
    child.pid = forkpty(&child.master, nullptr, nullptr, nullptr);
    if (child.pid == 0) {
        termios before;
        tcgetattr(0, &before);
        say("W");
        usleep(delay_before_wait_ms * 1000);
        wait_for_key();
        termios after;
        tcgetattr(0, &after);
        say(same_settings(before, after) ? "SAME " : "DIFF ");
        say(something_left_unread() ? "LEFT\n" : "CLEAN\n");
        _exit(0);
    }
    return child;
}

// What the child wrote until `marker` showed up, or until it ended or the time ran out.
static std::string read_until(int master, const std::string& marker, int timeout_ms)
{
    std::string seen;
    while (seen.find(marker) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, got);
    }
    return seen;
}

static bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

static int finish(pty_child& child)
{
    int status = 0;
    for (int i = 0; i < 500 && waitpid(child.pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(child.pid, 0) == 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    return status;
}

struct key_case {
    const char* why;
    const char* keys;
};

TEST(KeyWait, WaitsForOneKeyAndLeavesNothingBehind)
{
    const key_case cases[] = {
        {"a letter", "x"},
        {"a cursor key", "\x1b[A"},
        {"a function key", "\x1b[15~"},
        {"Enter", "\r"},
        {"Ctrl+C is a key, not a signal", "\x03"},
        {"several keys at once: the rest is thrown away", "abc"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.why);
        pty_child child = start_waiting_child(0);
        ASSERT_GT(child.pid, 0);
        ASSERT_NE(read_until(child.master, "W", 5000).find("W"), std::string::npos);
        usleep(200000);
        EXPECT_TRUE(still_running(child.pid)) << "ended without a key";
        ASSERT_EQ(write(child.master, c.keys, std::strlen(c.keys)), static_cast<ssize_t>(std::strlen(c.keys)));
        const std::string report = read_until(child.master, "\n", 5000);
        EXPECT_NE(report.find("SAME CLEAN"), std::string::npos) << report;
        EXPECT_EQ(finish(child), 0);
        close(child.master);
    }
}

TEST(KeyWait, KeyTypedBeforeTheWaitEndsItAtOnce)
{
    pty_child child = start_waiting_child(300);
    ASSERT_GT(child.pid, 0);
    ASSERT_NE(read_until(child.master, "W", 5000).find("W"), std::string::npos);
    ASSERT_EQ(write(child.master, "q", 1), 1);
    const std::string report = read_until(child.master, "\n", 5000);
    EXPECT_NE(report.find("SAME CLEAN"), std::string::npos) << report;
    EXPECT_EQ(finish(child), 0);
    close(child.master);
}

TEST(KeyWait, SignalsDuringTheWaitGiveTheSettingsBack)
{
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        pty_child child = start_waiting_child(0);
        ASSERT_GT(child.pid, 0);
        termios before;
        ASSERT_EQ(tcgetattr(child.master, &before), 0);
        ASSERT_NE(read_until(child.master, "W", 5000).find("W"), std::string::npos);
        usleep(200000);
        termios during;
        tcgetattr(child.master, &during);
        EXPECT_FALSE(same_settings(before, during)) << "the wait did not change the terminal";
        kill(child.pid, number);
        const int status = finish(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number);
        termios after;
        ASSERT_EQ(tcgetattr(child.master, &after), 0);
        EXPECT_TRUE(same_settings(before, after));
        close(child.master);
    }
}

TEST(KeyWait, WithoutAControllingTerminalItReturnsAtOnce)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        wait_for_key();
        _exit(7);
    }
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}
