#include "platform/key_wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "support/pty_child.h"
#include "support/terminal_state.h"

// A child process in a pseudo-terminal of its own: it says "W" when it is
// about to wait, then reports whether the terminal settings came back the
// same and whether anything of the key was left unread.
static void say(const char* text) { (void)!write(1, text, std::strlen(text)); }

// With a `hold`, the child waits for the test to let it go, so that the test
// can read the terminal's settings before the wait changes them.
struct hold {
    int fds[2] = {-1, -1};
    hold() { (void)!pipe(fds); }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;
    ~hold()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void wait_here() const
    {
        char byte;
        (void)!read(fds[0], &byte, 1);
    }
    void let_go() const { (void)!write(fds[1], "g", 1); }
};

static void start_waiting_child(pty_child& child, int delay_before_wait_ms, std::initializer_list<int> ignored = {},
                                const hold* held = nullptr)
{
    if (!fork_in_pty(child)) return;
    if (held) held->wait_here();
    for (int number : ignored) signal(number, SIG_IGN);
    termios before;
    tcgetattr(0, &before);
    say("W");
    usleep(delay_before_wait_ms * 1000);
    wait_for_key();
    termios after;
    tcgetattr(0, &after);
    usleep(100000);  // the test may type more after the first key; it must not be left
    say(same_settings(before, after) ? "SAME " : "DIFF ");
    say(something_left_unread() ? "LEFT\n" : "CLEAN\n");
    _exit(0);
}

// The child's report once the wait has ended: settings back, nothing left.
static void expect_clean_end(pty_child& child)
{
    EXPECT_TRUE(read_until(child, "\n", 5000));
    EXPECT_NE(child.seen.find("SAME CLEAN"), std::string::npos) << child.seen;
    EXPECT_EQ(finish(child), 0);
}

static bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

static void type(pty_child& child, const char* keys)
{
    ASSERT_EQ(write(child.master, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
}

struct key_case {
    const char* why;
    const char* keys;
    const char* later;  // typed some tens of milliseconds after `keys`
};

TEST(KeyWait, WaitsForOneKeyAndLeavesNothingBehind)
{
    const key_case cases[] = {
        {"a letter", "x", ""},
        {"a cursor key", "\x1b[A", ""},
        {"a function key", "\x1b[15~", ""},
        {"Enter", "\r", ""},
        {"Ctrl+C is a key, not a signal", "\x03", ""},
        {"several keys at once: the rest is thrown away", "abc", ""},
        {"a cursor key whose ESC comes ahead of the rest", "\x1b", "[A"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.why);
        pty_child child;
        start_waiting_child(child, 0);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(read_until(child, "W", 5000));
        ASSERT_TRUE(in_key_wait(child));
        usleep(100000);
        EXPECT_TRUE(still_running(child.pid)) << "ended without a key";
        type(child, c.keys);
        if (*c.later) {
            usleep(30000);
            type(child, c.later);
        }
        expect_clean_end(child);
    }
}

TEST(KeyWait, KeyTypedBeforeTheWaitEndsItAtOnce)
{
    pty_child child;
    start_waiting_child(child, 300);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(read_until(child, "W", 5000));
    type(child, "q");
    expect_clean_end(child);
}

// Every signal whose default action ends the process gives the terminal back
// first, then ends the process as that signal would.
TEST(KeyWait, SignalsDuringTheWaitGiveTheSettingsBack)
{
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                       SIGPIPE, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(number));
        pty_child child;
        const hold held;
        start_waiting_child(child, 0, {}, &held);
        ASSERT_GT(child.pid, 0);
        termios before;
        ASSERT_EQ(tcgetattr(child.master, &before), 0);
        held.let_go();
        ASSERT_TRUE(read_until(child, "W", 5000));
        ASSERT_TRUE(in_key_wait(child));
        kill(child.pid, number);
        const int status = finish(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        termios after;
        ASSERT_EQ(tcgetattr(child.master, &after), 0);
        EXPECT_TRUE(same_settings(before, after)) << settings_difference(before, after);
    }
}

// Under nohup, or from a script that ignores Ctrl+C, those signals stay ignored.
TEST(KeyWait, SignalsIgnoredAtTheStartStayIgnored)
{
    for (int number : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        pty_child child;
        start_waiting_child(child, 0, {number});
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(read_until(child, "W", 5000));
        ASSERT_TRUE(in_key_wait(child));
        kill(child.pid, number);
        usleep(200000);
        EXPECT_TRUE(still_running(child.pid)) << "an ignored signal ended the wait";
        type(child, "x");
        expect_clean_end(child);
    }
}

// Stopped and continued, while whoever had the terminal meanwhile set it back
// to line mode: the wait takes its own mode again and a key still ends it.
TEST(KeyWait, ContinuedAfterAStopItWaitsInItsOwnModeAgain)
{
    pty_child child;
    const hold held;
    start_waiting_child(child, 0, {}, &held);
    ASSERT_GT(child.pid, 0);
    termios line_mode;
    ASSERT_EQ(tcgetattr(child.master, &line_mode), 0);
    held.let_go();
    ASSERT_TRUE(read_until(child, "W", 5000));
    ASSERT_TRUE(in_key_wait(child));
    kill(child.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(tcsetattr(child.master, TCSANOW, &line_mode), 0);
    kill(child.pid, SIGCONT);
    ASSERT_TRUE(in_key_wait(child));
    type(child, "x");
    expect_clean_end(child);
    EXPECT_EQ(child.seen.find("x"), std::string::npos) << "the key was echoed";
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
