// Whole runs of knight7 in a terminal of their own, typed as a person would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/cp866.h"
#include "support/expected_run.h"
#include "support/interrupted_run.h"
#include "support/known_tours.h"
#include "support/program_run.h"
#include "support/pty_child.h"
#include "support/terminal_state.h"

// The terminal's process is a small shell: it starts knight7, waits for it,
// then writes one line saying how it ended, whether the terminal settings
// are as before and whether any typed byte is left for the next program.
// With job control it runs knight7 as a job of its own in the foreground, as
// an interactive shell does: when the job stops it writes a line saying
// whether the terminal settings were given back, sets its own line mode,
// and brings the job to the foreground again (`fg`).
using terminal = pty_child;

static const int SHELL_IGNORES[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM};

static void say_line(const char* line) { (void)!write(1, line, std::strlen(line)); }

// Arguments for knight7 after its name, for the next open_terminal.
static std::vector<std::string> program_args;

static void start_program(const std::string& folder, bool job_control)
{
    for (int number : SHELL_IGNORES) signal(number, SIG_DFL);
    setenv("LC_ALL", "C", 1);    // code page 866 on the terminal, to compare with the stored texts
    setenv("TERM", "xterm", 1);  // whatever the test's own surroundings (none in CI): a terminal with control sequences
    if (job_control) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
    }
    keep_to_one_core();
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<const char*> argv = {"knight7"};
    for (const std::string& arg : program_args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    execv(KNIGHT7_EXE, const_cast<char* const*>(argv.data()));
    _exit(127);
}

// Like `fg` after the job stopped.
static void continue_in_foreground(pid_t program, const termios& shell_mode)
{
    termios now;
    tcgetattr(0, &now);
    tcsetpgrp(0, getpgrp());
    say_line(same_settings(shell_mode, now) ? "\n[stopped same]\n" : "\n[stopped changed]\n");
    tcsetattr(0, TCSANOW, &shell_mode);
    tcsetpgrp(0, program);
    kill(-program, SIGCONT);
}

[[noreturn]] static void run_shell(const std::string& folder, bool job_control)
{
    termios before;
    tcgetattr(0, &before);
    for (int number : SHELL_IGNORES) signal(number, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);  // the shell sets the terminal while a job has it
    const pid_t program = fork();
    if (program == 0) start_program(folder, job_control);
    if (job_control) setpgid(program, program);
    int status = 0;
    while (waitpid(program, &status, WUNTRACED) == program && WIFSTOPPED(status))
        continue_in_foreground(program, before);
    tcsetpgrp(0, getpgrp());
    termios after;
    tcgetattr(0, &after);
    char line[96];
    std::snprintf(line, sizeof line, "\n[%s %d %s %s]\n", WIFSIGNALED(status) ? "signal" : "exit",
                  WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                  same_settings(before, after) ? "same" : "changed", something_left_unread() ? "left" : "clean");
    say_line(line);
    _exit(0);
}

static void open_terminal(terminal& t, const std::string& folder, bool job_control = false,
                          std::vector<std::string> args = {})
{
    program_args = std::move(args);
    // Output as the program wrote it: no CR added before each LF.
    int probe_master, probe_slave;
    termios settings;
    openpty(&probe_master, &probe_slave, nullptr, nullptr, nullptr);
    tcgetattr(probe_slave, &settings);
    close(probe_master);
    close(probe_slave);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (fork_in_pty(t, &settings)) run_shell(folder, job_control);
}

static bool wait_for(terminal& t, const std::string& text, int timeout_ms = 60000, std::size_t from = 0)
{
    return read_until(t, text, timeout_ms, from);
}

static void type(terminal& t, const std::string& keys)
{
    ASSERT_EQ(write(t.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

static const std::string LETTER_QUESTION = cp866(u8"букв: a..g:   ");
static const std::string DIGIT_QUESTION = cp866(u8"цифр: 1..7:   ");
static const std::string COUNT_QUESTION = cp866(u8"решений:  ");
static const std::string END_OF_TOTALS = cp866(u8"сохранены в файле ");

// The shell's closing line, once the program has ended.
static std::string ending(terminal& t)
{
    for (std::size_t from = 0;;) {
        if (!wait_for(t, "\n[", 60000, from)) return "still running";
        const std::size_t begin = t.seen.find("\n[", from);
        if (!wait_for(t, "]\n", 60000, begin)) return "still running";
        const std::size_t end = t.seen.find("]\n", begin);
        const std::string line = t.seen.substr(begin + 2, end - begin - 2);
        if (line.rfind("stopped", 0) != 0) return line;
        from = end;
    }
}

// The console up to the shell's closing line, without the status line that
// standard error, the same terminal, shows between console lines: each
// drawing stands between a cursor save and restore, each erasing is a clear
// to the end of the line, and the console itself writes neither.
static std::string console_of(const terminal& t)
{
    std::string console = t.seen.substr(0, t.seen.rfind("\n["));
    for (std::size_t at; (at = console.find("\x1b"
                                            "7")) != std::string::npos;)
        console.erase(at, console.find("\x1b"
                                       "8",
                                       at) +
                              2 - at);
    for (std::size_t at; (at = console.find("\x1b[K")) != std::string::npos;) console.erase(at, 3);
    return console;
}

TEST(TerminalRun, AnswersOnSeparateLinesThenALetterEndsTheWait)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "g\n");
    ASSERT_TRUE(wait_for(t, DIGIT_QUESTION));
    type(t, "1\n");
    ASSERT_TRUE(wait_for(t, COUNT_QUESTION));
    type(t, "1\n");
    ASSERT_TRUE(wait_for(t, "knight7g1r.txt\r\n"));
    ASSERT_TRUE(in_key_wait(t));
    EXPECT_FALSE(wait_for(t, "\n[", 300)) << "ended without a key";
    type(t, "x");
    EXPECT_EQ(ending(t), "exit 0 same clean");
    const std::string dialogue = expected_dialogue();
    const std::size_t digit_at = dialogue.find(cp866(u8"Введите одну из 7 цифр"));
    const std::size_t count_at = dialogue.find(cp866(u8"Введите количество"));
    EXPECT_EQ(mask_times(console_of(t)), dialogue.substr(0, digit_at) + "g\n" +
                                             dialogue.substr(digit_at, count_at - digit_at) + "1\n" +
                                             dialogue.substr(count_at) + "1\n" + expected_tour_line(1) +
                                             expected_totals("37636", "knight7g1r.txt"));
    EXPECT_EQ(mask_times(read_whole_file(folder + "/knight7g1r.txt")),
              expected_header() + expected_block(1, "3.758700e+004", split_fields(KNOWN_RUNS[0].tours[0])) +
                  "The total time  =   T    seconds\r\nNumbers of solutions =  1\r\n"
                  "The total numbers of steps =  3.763600e+004\r\n");
}

TEST(TerminalRun, ThreeAnswersOnOneLineThenACursorKeyEndsTheWait)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "a13\n");
    ASSERT_TRUE(wait_for(t, "knight7a1r.txt\r\n"));
    ASSERT_TRUE(in_key_wait(t));
    type(t, "\x1b[A");
    EXPECT_EQ(ending(t), "exit 0 same clean");
    const std::string dialogue = expected_dialogue();
    const std::size_t digit_at = dialogue.find(cp866(u8"Введите одну из 7 цифр"));
    EXPECT_EQ(mask_times(console_of(t)), dialogue.substr(0, digit_at) + "a13\n" + dialogue.substr(digit_at) +
                                             expected_tour_line(1) + expected_tour_line(2) + expected_tour_line(3) +
                                             expected_totals("1.43768e+007", "knight7a1r.txt"));
}

TEST(TerminalRun, KeyTypedDuringTheSearchEndsTheWaitAtOnce)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "e1 1\n");  // a search of some seconds on one core
    ASSERT_TRUE(wait_for(t, COUNT_QUESTION));
    EXPECT_FALSE(wait_for(t, END_OF_TOTALS, 200)) << "the search ended before the key";
    termios during;
    ASSERT_EQ(tcgetattr(t.master, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON)) << "typed keys would be echoed among the console lines";
    EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl+C would not end the search";
    type(t, "k");
    EXPECT_EQ(ending(t), "exit 0 same clean");
    const std::size_t answered = t.seen.find("e1 1\n") + 5;
    const std::size_t saved = t.seen.find("knight7e1r.txt\r\n");
    ASSERT_NE(saved, std::string::npos);
    EXPECT_EQ(t.seen.find('k', answered), saved) << "the key was echoed";
}

TEST(TerminalRun, CtrlCDuringTheSearchLeavesWholeBlocks)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "g1 100000\n");
    ASSERT_TRUE(wait_for(t, expected_tour_line(200).substr(0, 20)));
    type(t, "\x03");
    EXPECT_EQ(ending(t), "signal 2 same clean");
    const interrupted_check check = check_interrupted_g1(read_whole_file(folder + "/knight7g1r.txt"), console_of(t),
                                                         interruption::terminal_interrupt);
    EXPECT_EQ(check.wrong, "");
    EXPECT_GE(check.announced, 200);
    EXPECT_GE(check.blocks, check.announced) << "a tour announced on the console is missing from the file";
}

TEST(TerminalRun, SignalsDuringTheKeyWaitGiveTheSettingsBack)
{
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(number));
        const std::string folder = make_temp_folder();
        terminal t;
        open_terminal(t, folder);
        ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
        type(t, "g1 1\n");
        ASSERT_TRUE(wait_for(t, "knight7g1r.txt\r\n"));
        ASSERT_TRUE(in_key_wait(t));
        kill(-t.pid, number);  // the whole foreground group; the shell ignores it
        EXPECT_EQ(ending(t), "signal " + std::to_string(number) + " same clean");
    }
}

// Ctrl+Z during the key wait, then `fg`: the shell gets the terminal as it
// was, and once the job is back the wait is in its own mode again, so one key
// ends it and is not echoed.
TEST(TerminalRun, StopAndContinueDuringTheKeyWait)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder, true);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "g1 1\n");
    ASSERT_TRUE(wait_for(t, "knight7g1r.txt\r\n"));
    ASSERT_TRUE(in_key_wait(t));
    const std::size_t before_stop = t.seen.size();
    const pid_t job = tcgetpgrp(t.master);
    ASSERT_NE(job, t.pid) << "knight7 is not a job of its own";
    kill(-job, SIGTSTP);
    EXPECT_TRUE(wait_for(t, "[stopped same]", 10000, before_stop)) << t.seen.substr(before_stop);
    ASSERT_TRUE(in_key_wait(t)) << "the wait did not take its mode again";
    const std::size_t before_key = t.seen.size();
    type(t, "x");
    EXPECT_EQ(ending(t), "exit 0 same clean");
    EXPECT_EQ(t.seen.find('x', before_key), t.seen.rfind("\n[exit") + 3) << "the key was echoed";
}

// --no-wait: the run ends by itself after the totals, and gives the
// terminal back as it was, keys typed during the search thrown away.
TEST(TerminalRun, NoWaitEndsAfterTheTotals)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder, false, {"f6", "--no-wait"});
    ASSERT_TRUE(wait_for(t,
                         "\x1b"
                         "8"));  // the status line: the search of some seconds on one core is on
    type(t, "k");
    EXPECT_EQ(ending(t), "exit 0 same clean");
    EXPECT_EQ(mask_times(console_of(t)), expected_dialogue().substr(0, expected_dialogue().find(cp866(u8"Введите"))) +
                                             expected_tour_line(1) + expected_totals("2.66164e+009", "knight7f6r.txt"));
}

// Ctrl+Z during the search, then `fg`: the status line is taken away before
// the stop, so that the shell's lines do not stand beside it, and is drawn
// again once the job goes on.
TEST(TerminalRun, StopAndContinueDuringTheSearch)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder, true, {"d2", "--no-wait"});
    const std::string drawing_begin =
                          "\x1b"
                          "7",
                      drawing_end =
                          "\x1b"
                          "8",
                      erase = "\x1b[K";
    ASSERT_TRUE(wait_for(t, drawing_end, 10000)) << "no status line";
    const pid_t job = tcgetpgrp(t.master);
    ASSERT_NE(job, t.pid) << "knight7 is not a job of its own";
    kill(-job, SIGTSTP);
    ASSERT_TRUE(wait_for(t, "[stopped same]", 10000));
    const std::size_t stopped = t.seen.find("[stopped same]");
    const std::size_t last_drawing = t.seen.rfind(drawing_end, stopped);
    EXPECT_NE(t.seen.find(erase, last_drawing + drawing_end.size()), std::string::npos) << "not taken away";
    EXPECT_LT(t.seen.find(erase, last_drawing + drawing_end.size()), stopped) << "not taken away before the stop";
    EXPECT_TRUE(wait_for(t, drawing_begin, 10000, stopped)) << "not drawn again after the continue";
    kill(-job, SIGTERM);
    EXPECT_EQ(ending(t), "signal 15 same clean");
}

// Ctrl+D at a question: the message starts a line of its own, not at the
// end of the question.
TEST(TerminalRun, InputEndedAtAQuestionIsSaidOnALineOfItsOwn)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder);
    ASSERT_TRUE(wait_for(t, LETTER_QUESTION));
    type(t, "g\n");
    ASSERT_TRUE(wait_for(t, DIGIT_QUESTION));
    type(t, "\x04");
    EXPECT_EQ(ending(t), "exit 1 same clean");
    EXPECT_NE(t.seen.find(DIGIT_QUESTION + "\nknight7: standard input ended before all three answers were given\n"),
              std::string::npos)
        << t.seen;
}

// The results file is done with the totals: a second run from the same
// field, started while the first waits for its key, writes its own file
// and ends with status 0.
TEST(TerminalRun, ASecondRunDuringTheKeyWaitTakesTheFile)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_terminal(t, folder, false, {"a1", "3"});
    ASSERT_TRUE(wait_for(t, "knight7a1r.txt\r\n"));
    ASSERT_TRUE(in_key_wait(t));
    const program_run second = run_knight7_with(folder, {"a1", "1"}, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.errors, "");
    EXPECT_NE(read_whole_file(folder + "/knight7a1r.txt").find("Numbers of solutions =  1\r\n"), std::string::npos)
        << "not the second run's file";
    type(t, "x");
    EXPECT_EQ(ending(t), "exit 0 same clean");
}

// An interactive shell of its own in the terminal, with job control, as a
// person has it; $KNIGHT7 is the program.
static void open_interactive_shell(terminal& t, const std::string& folder)
{
    if (!fork_in_pty(t)) return;
    keep_to_one_core();
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("PS1", "$ ", 1);
    setenv("LC_ALL", "C", 1);
    setenv("TERM", "xterm", 1);
    setenv("KNIGHT7", KNIGHT7_EXE, 1);
    execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
}

// Types a command line that ends by echoing its status, from `from` on.
static void type_command(terminal& t, const std::string& command, std::size_t& from)
{
    from = t.seen.size();
    type(t, command + "; echo \"[st\"\"atus $?]\"\n");  // so that the echo of the line itself differs
}

// The status that the command line echoed: for `wait` on a job that
// stopped, 128 + the signal that stopped it.
static std::string echoed_status(terminal& t, std::size_t from)
{
    if (!wait_for(t, "[status ", 60000, from) || !wait_for(t, "]", 5000, t.seen.find("[status ", from)))
        return "no status";
    const std::size_t at = t.seen.find("[status ", from) + 8;
    return t.seen.substr(at, t.seen.find(']', at) - at);
}

static std::string command_status(terminal& t, const std::string& command, std::size_t& from)
{
    type_command(t, command, from);
    return echoed_status(t, from);
}

// The end of each drawing of the status line: the cursor put back.
static const std::string DRAWING_END =
    "\x1b"
    "8";

// Jobs in the background of an interactive shell: knight7 sets the
// terminal's modes and draws its status line only while it is the
// foreground job. With --no-wait it runs to its end, also under `stty
// tostop`, which stops a background job that writes to the terminal, and
// also when stopped (Ctrl+Z) in the foreground and sent on with `bg`; at
// its key wait it stops for input like any program that reads its terminal
// in the background, and after `fg` one key ends it.
TEST(TerminalRun, JobsInTheBackgroundOfAShell)
{
    const std::string folder = make_temp_folder();
    terminal t;
    open_interactive_shell(t, folder);
    ASSERT_TRUE(wait_for(t, "$ ", 10000));
    std::size_t from = 0;
    EXPECT_EQ(command_status(t, "$KNIGHT7 g1 1 --no-wait </dev/null >g1.txt 2>&1 & wait $!", from), "0");
    EXPECT_EQ(mask_times(read_whole_file(folder + "/g1.txt")),
              expected_dialogue().substr(0, expected_dialogue().find(cp866(u8"Введите"))) + expected_tour_line(1) +
                  expected_totals("37636", "knight7g1r.txt"));
    // The search from f6 takes some seconds on one core: long enough for a
    // status line on standard error, the terminal.
    EXPECT_EQ(command_status(t, "stty tostop; $KNIGHT7 f6 1 --no-wait </dev/null >f6.txt & wait $!", from), "0");
    EXPECT_EQ(t.seen.find(cp866(u8"Поиск"), from), std::string::npos) << "a status line from the background";
    // Stopped in the foreground, the status line taken away first, then sent
    // on with `bg`: with the terminal's modes set for the search (standard
    // input the terminal) and without.
    for (const std::string input : {"", " </dev/null"}) {
        SCOPED_TRACE("input" + input);
        from = t.seen.size();
        type(t, "$KNIGHT7 f6 1 --no-wait >f6.txt" + input + "\n");
        ASSERT_TRUE(wait_for(t, DRAWING_END, 10000, from)) << "no status line in the foreground";
        type(t, "\x1a");  // Ctrl+Z
        ASSERT_TRUE(wait_for(t, "Stopped", 10000, from));
        const std::size_t stopped = t.seen.find("Stopped", from);
        EXPECT_LT(t.seen.find("\x1b[K", t.seen.rfind(DRAWING_END, stopped)), stopped)
            << "not taken away before the stop";
        EXPECT_EQ(command_status(t, "bg; wait %%", from), "0");
        EXPECT_EQ(t.seen.find(cp866(u8"Поиск"), from), std::string::npos) << "a status line after bg";
    }
    EXPECT_EQ(command_status(t, "$KNIGHT7 g1 1 </dev/null >wait.txt 2>&1 & wait $!", from),
              std::to_string(128 + SIGTTIN));
    type_command(t, "fg", from);
    ASSERT_TRUE(in_key_wait(t)) << t.seen.substr(from);
    EXPECT_TRUE(wait_for(t, cp866(u8"Нажмите любую клавишу"), 10000, from)) << "no key sign in the foreground";
    type(t, "x");
    EXPECT_EQ(echoed_status(t, from), "0");
    EXPECT_EQ(mask_times(read_whole_file(folder + "/wait.txt")), mask_times(read_whole_file(folder + "/g1.txt")));
}

// SIGKILL cannot be caught: whatever moment it comes, the file must hold
// the header and whole blocks, each the tour the console announced. What it
// protects: the order of a tour's file block before its console line, and
// whole pieces in the file. It also notices, by chance only, a search that
// reports a wrong tour or step count at speed (a torn memo entry, a tour
// published before it was stored); the memo table's and the merge's own
// tests are the ones that catch those every time.
TEST(InterruptedRun, KilledAtRandomMomentsLeavesWholeBlocks)
{
    std::mt19937 random(7);
    int most_blocks = 0;
    for (int kill_number = 1; kill_number <= 20; ++kill_number) {
        const int after_ms = 30 + static_cast<int>(random() % 1000);
        SCOPED_TRACE("kill " + std::to_string(kill_number) + " after " + std::to_string(after_ms) + " ms");
        const std::string folder = make_temp_folder();
        const program_run run = run_knight7_killed(folder, "g1\n4000000\n", after_ms);
        EXPECT_EQ(run.status, -1) << "the run ended before it was killed";
        const interrupted_check check =
            check_interrupted_g1(read_whole_file(folder + "/knight7g1r.txt"), run.console, interruption::killed);
        EXPECT_EQ(check.wrong, "");
        EXPECT_GE(check.blocks, check.announced) << "a tour announced on the console is missing from the file";
        most_blocks = std::max(most_blocks, check.blocks);
    }
    EXPECT_GT(most_blocks, 100);
}
