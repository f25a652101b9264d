// What a terminal shows of knight7: the console texts in the terminal's
// encoding, and the status line on standard error that leaves no trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cp866.h"
#include "console/utf8.h"
#include "support/expected_run.h"
#include "support/program_run.h"

static constexpr int ROWS = 30;
static constexpr int COLUMNS = 100;

// Standard output or error: a pipe the test reads, the terminal, /dev/null,
// a file (standard output only), or a pipe that `cat` empties onto the
// terminal (standard output only; the status is then the pipeline's).
enum class to { pipe, terminal, null, file, cat };

struct terminal_run {
    std::string out;   // standard output when it is a pipe or a file
    std::string err;   // standard error when it is a pipe
    std::string seen;  // what the terminal was given
    int status;        // exit status, 128 + n for a signal, -1 when it did not end
};

static std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

static std::string cp(std::string_view text) { return std::string(text); }

static const std::string SEARCH_STATUS = utf8(u8"Поиск: ");
static const std::string KEY_STATUS = utf8(u8"Нажмите любую клавишу");

// Reads whatever is ready on the open descriptors, for up to `ms`.
static void pump(std::vector<std::pair<int, std::string*>>& from, int ms)
{
    std::vector<pollfd> polls;
    for (auto& [fd, sink] : from) polls.push_back({fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), ms) <= 0) return;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t got = read(from[i].first, buffer, sizeof buffer);
        if (got > 0) from[i].second->append(buffer, static_cast<std::size_t>(got));
    }
}

// One run in a folder of its own. `locale` is set as LANG with LC_ALL unset,
// or as LC_ALL when it is "C". Unless `typed`, the answers come from
// standard input and the terminal is not the program's controlling one (so
// there is no key wait); if `typed`, the terminal is the controlling one, the
// answers are typed once the letter question shows, then `after` once
// `wait_text` has shown.
struct run_plan {
    const char* locale;
    to out;
    to err;
    std::string answers;
    bool typed;
    std::string wait_text;
    std::string after;
    std::vector<std::string> args = {};  // after the program's name
    const char* term = "xterm";          // TERM, unset for nullptr
    int kill_after_ms = 0;               // SIGKILL then, unless 0
    int unread_before_after_ms = 0;      // the terminal not read for this long before `after`, so its queue fills
};

static terminal_run run_in_terminal(const run_plan& plan)
{
    const std::string folder = make_temp_folder();
    termios settings{};
    cfmakeraw(&settings);
    settings.c_iflag |= ICRNL;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_lflag |= ECHO | ICANON | ISIG | IEXTEN | ECHOE | ECHOK;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VMIN] = 1;
    winsize size{ROWS, COLUMNS, 0, 0};
    int master, slave;
    if (openpty(&master, &slave, nullptr, &settings, &size) != 0) return {"", "", "", -1};
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {"", "", "", -1};
    const std::string in_path = folder + "/.input";
    {
        const int in = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        (void)!write(in, plan.answers.data(), plan.typed ? 0 : plan.answers.size());
        close(in);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (plan.typed) ioctl(slave, TIOCSCTTY, 0);
        dup2(plan.typed ? slave : open(in_path.c_str(), O_RDONLY), 0);
        const int null = open("/dev/null", O_WRONLY);
        const int file = plan.out == to::file ? open((folder + "/.console").c_str(), O_WRONLY | O_CREAT, 0600) : -1;
        dup2(plan.out == to::terminal || plan.out == to::cat ? slave
             : plan.out == to::null                          ? null
             : plan.out == to::file                          ? file
                                                             : out_pipe[1],
             1);
        dup2(plan.err == to::terminal ? slave : plan.err == to::null ? null : err_pipe[1], 2);
        keep_to_one_core();
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv(std::string(plan.locale) == "C" ? "LC_ALL" : "LANG", plan.locale, 1);
        if (plan.term) setenv("TERM", plan.term, 1);
        else unsetenv("TERM");
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<const char*> argv = {"knight7"};
        if (plan.out == to::cat) argv = {"sh", "-c", "\"$0\" \"$@\" | cat", KNIGHT7_EXE};
        for (const std::string& arg : plan.args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        execv(plan.out == to::cat ? "/bin/sh" : KNIGHT7_EXE, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(slave);
    close(out_pipe[1]);
    close(err_pipe[1]);
    terminal_run run{"", "", "", -1};
    std::vector<std::pair<int, std::string*>> from = {
        {master, &run.seen}, {out_pipe[0], &run.out}, {err_pipe[0], &run.err}};
    bool answered = !plan.typed;
    bool after_sent = plan.after.empty();
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + (plan.kill_after_ms ? std::chrono::milliseconds(plan.kill_after_ms)
                                                        : std::chrono::milliseconds(120000));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        pump(from, 20);
        if (!answered && run.seen.find("a..g:   ") != std::string::npos) {
            (void)!write(master, plan.answers.data(), plan.answers.size());
            answered = true;
        }
        // A key for the key wait goes in only once the wait has switched the
        // terminal, so that the terminal does not echo it first.
        termios now{};
        const bool key_wait_ready =
            plan.wait_text != KEY_STATUS || (tcgetattr(master, &now) == 0 && !(now.c_lflag & ICANON));
        if (answered && !after_sent && key_wait_ready && run.seen.find(plan.wait_text) != std::string::npos) {
            usleep(plan.unread_before_after_ms * 1000);
            (void)!write(master, plan.after.data(), plan.after.size());
            after_sent = true;
        }
    }
    for (int i = 0; i < 5; ++i) pump(from, 20);
    if (status != -1) run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (plan.out == to::file) run.out = read_whole_file(folder + "/.console");
    close(master);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
}

// Every number with a decimal point, and the blanks before it, as " #": the
// times differ from run to run, and so does their width past ten seconds.
static std::string mask_numbers(const std::string& text)
{
    std::string masked;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
        if (end > at && text.substr(at, end - at).find('.') != std::string::npos && text[at] != '.') {
            while (!masked.empty() && masked.back() == ' ') masked.pop_back();
            masked += " #";
            at = end;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

// The column the cursor stands in after the bytes, from 0.
static int cursor_column(const std::string& bytes)
{
    VTerm* vt = vterm_new(ROWS, COLUMNS);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &position);
    vterm_free(vt);
    return position.col;
}

// The lines of the screen after the bytes, as a terminal renders them.
static std::vector<std::string> screen_of(const std::string& bytes)
{
    VTerm* vt = vterm_new(ROWS, COLUMNS);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    std::vector<std::string> rows;
    for (int row = 0; row < ROWS; ++row) {
        char text[COLUMNS * 4 + 1];
        const VTermRect rect{row, row + 1, 0, COLUMNS};
        std::string line(text, vterm_screen_get_text(screen, text, sizeof text - 1, rect));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    vterm_free(vt);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// A run from f6 up to its first tour, as a pipe takes it: the console that
// the runs in a terminal are compared with. Those run on one core, where the
// search takes some seconds before its first console line (e1's first tour
// came in 0.7 s, before the status line's first drawing).
static const program_run& piped_f6()
{
    static const program_run run = run_knight7(make_temp_folder(), "f6 1\n");
    return run;
}

TEST(TerminalText, DialogueInTheTerminalsEncoding)
{
    const std::string piped = expected_dialogue() + expected_tour_line(1) + expected_totals("37636", "knight7g1r.txt");
    struct {
        const char* locale;
        to out;
        std::string expected;
    } const cases[] = {
        {"C.UTF-8", to::terminal, utf8_from_cp866(piped)},
        {"C", to::terminal, piped},
        {"C.UTF-8", to::pipe, piped},
        {"C", to::pipe, piped},
        // Not installed here: the name's character set decides.
        {"ru_RU.UTF-8", to::terminal, utf8_from_cp866(piped)},
        {"en_US.utf8", to::terminal, utf8_from_cp866(piped)},
        {"ru_RU.UTF-8", to::pipe, piped},
        {"ru_RU.CP866", to::terminal, piped},
        {"ru_RU", to::terminal, piped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.out == to::terminal ? " on a terminal" : " into a pipe"));
        const terminal_run run = run_in_terminal({c.locale, c.out, to::pipe, "g1\n1\n", false, "", ""});
        EXPECT_EQ(run.status, 0);
        const std::string& out = c.out == to::terminal ? run.seen : run.out;
        // The terminal adds its CR before each LF: CR CR LF on the screen.
        std::string written = out;
        for (std::size_t at; (at = written.find("\r\r\n")) != std::string::npos;) written.erase(at, 1);
        EXPECT_EQ(mask_times(written), c.expected);
        EXPECT_EQ(run.err, "");
    }
}

// With standard output in a file the line is drawn, and erased at the end;
// with standard output a pipe it is not drawn at all: the pipe may take its
// bytes to the same screen later than the drawings and erasures.
TEST(TerminalText, StatusLineOnAStandardErrorTerminalLeavesStandardOutputAsItWas)
{
    for (to out : {to::file, to::pipe}) {
        SCOPED_TRACE(out == to::file ? ">file" : "| pipe");
        const terminal_run run = run_in_terminal({"C.UTF-8", out, to::terminal, "f6 1\n", false, "", ""});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(mask_numbers(run.out), mask_numbers(piped_f6().console));
        if (out == to::pipe) {
            EXPECT_EQ(run.seen, "") << "a status line with standard output a pipe";
            continue;
        }
        EXPECT_NE(run.seen.find(SEARCH_STATUS), std::string::npos) << "no status line during the search";
        EXPECT_NE(run.seen.find(KEY_STATUS), std::string::npos) << "no status line for the key wait";
        EXPECT_EQ(run.seen.substr(run.seen.size() < 3 ? 0 : run.seen.size() - 3), "\x1b[K") << "not erased at the end";
        EXPECT_EQ(screen_of(run.seen), std::vector<std::string>{}) << "something left on the screen";
    }
}

// `knight7 ... | cat` on a terminal: the screen holds the console lines and
// nothing of the status line, which a pipe's late output would leave in
// pieces among them. On one core the first tour from f6 takes some seconds.
TEST(TerminalText, ThroughAPipeToTheTerminalTheScreenHoldsOnlyTheConsoleLines)
{
    const terminal_run run =
        run_in_terminal({"C.UTF-8", to::cat, to::terminal, "", false, "", "", {"f6", "1", "--no-wait"}});
    EXPECT_EQ(run.status, 0);
    const std::string dialogue = expected_dialogue();
    std::string console = dialogue.substr(0, dialogue.find(cp(cp866(u8"Введите")))) + expected_tour_line(1) +
                          expected_totals("2.66164e+009", "knight7f6r.txt");
    for (std::size_t at; (at = console.find('T')) != std::string::npos;) console.replace(at, 1, "0.000");
    std::vector<std::string> expected = screen_of(console);
    for (std::string& line : expected) line = mask_numbers(line);
    std::vector<std::string> screen = screen_of(run.seen);
    for (std::string& line : screen) line = mask_numbers(line);
    EXPECT_EQ(screen, expected);
}

TEST(TerminalText, NoStatusBytesReachAPipeOrAFile)
{
    const terminal_run run = run_in_terminal({"C.UTF-8", to::terminal, to::pipe, "f6 1\n", false, "", ""});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(piped_f6().errors, "");  // standard error into a file
    EXPECT_EQ(piped_f6().status, 0);
}

TEST(TerminalText, ScreenAfterTheRunHoldsOnlyTheConsoleLines)
{
    const terminal_run run = run_in_terminal({"C.UTF-8", to::terminal, to::terminal, "f6 1\n", true, KEY_STATUS, "x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.seen.find(SEARCH_STATUS), std::string::npos) << "no status line during the search";
    // The answers as the terminal echoed them, on the letter question's line.
    std::string console = piped_f6().console;
    const std::size_t digit_at = console.find(cp(cp866(u8"Введите одну из 7 цифр")));
    console.insert(digit_at, "f6 1\r\n");
    // Rendered too: the lines wrap at the terminal's width just as they would.
    std::vector<std::string> expected = screen_of(utf8_from_cp866(console));
    for (std::string& line : expected) line = mask_numbers(line);
    std::vector<std::string> screen = screen_of(run.seen);
    for (std::string& line : screen) line = mask_numbers(line);
    EXPECT_EQ(screen, expected);
}

TEST(TerminalText, CtrlCDuringTheSearchTakesTheStatusLineAway)
{
    const terminal_run run =
        run_in_terminal({"C.UTF-8", to::terminal, to::terminal, "d2 1\n", true, SEARCH_STATUS, "\x03"});
    EXPECT_EQ(run.status, 128 + SIGINT);
    const std::string dialogue = utf8_from_cp866(expected_dialogue());
    const std::size_t digit_at = dialogue.find(utf8(u8"Введите одну из 7 цифр"));
    EXPECT_EQ(screen_of(run.seen), screen_of(dialogue.substr(0, digit_at) + "d2 1\r\n" + dialogue.substr(digit_at)));
}

// The numbers after `label` in each drawing of the status line, in order.
static std::vector<std::uint64_t> numbers_after(const std::string& seen, const std::string& label)
{
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = seen.find(label); at != std::string::npos; at = seen.find(label, at + 1))
        numbers.push_back(std::strtoull(seen.c_str() + at + label.size(), nullptr, 10));
    return numbers;
}

// On one core the search from f6 works over a second before its first tour,
// most of it in counts of subtrees that tell how far they have come: the
// status line, drawn after a quiet second, shows trial moves before the
// tour already, and they rise, never go back, and never pass the totals at
// the end (written to six digits). The tour comes about a quarter of a
// second after the first drawing, too soon for a rise before it to be sure.
TEST(TerminalText, TrialMovesRiseWhileTheSearchGoesOn)
{
    const terminal_run run = run_in_terminal({"C.UTF-8", to::file, to::terminal, "f6 1\n", false, "", ""});
    EXPECT_EQ(run.status, 0);
    const std::string total_label = cp(cp866(u8"ходов конём: "));
    const std::size_t total_at = run.out.find(total_label);
    ASSERT_NE(total_at, std::string::npos) << run.out;
    const double total = std::strtod(run.out.c_str() + total_at + total_label.size(), nullptr);
    const std::vector<std::uint64_t> moves = numbers_after(run.seen, utf8(u8"пробных ходов "));
    ASSERT_GE(moves.size(), 2u) << run.seen;
    const std::vector<std::uint64_t> before_tour =
        numbers_after(run.seen.substr(0, run.seen.find(utf8(u8"решений 1"))), utf8(u8"пробных ходов "));
    ASSERT_GE(before_tour.size(), 1u) << "not drawn before the tour";
    EXPECT_GT(before_tour.front(), 0u) << "no trial moves shown while the search went on";
    EXPECT_LT(moves.front(), moves.back()) << "the trial moves stood still";
    for (std::size_t i = 1; i < moves.size(); ++i) EXPECT_GE(moves[i], moves[i - 1]) << "drawing " << i;
    for (const std::uint64_t shown : moves) EXPECT_LE(static_cast<double>(shown), total * (1 + 5e-6));
}

TEST(TerminalText, NoControlSequencesWithoutAFullTerminal)
{
    for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(term ? term : "no TERM");
        // The status line alone on the terminal, then taken away with blanks.
        const terminal_run alone =
            run_in_terminal({"C.UTF-8", to::file, to::terminal, "f6 1\n", false, "", "", {}, term});
        EXPECT_EQ(alone.status, 0);
        EXPECT_NE(alone.seen.find(SEARCH_STATUS), std::string::npos) << "no status line during the search";
        EXPECT_EQ(alone.seen.find('\x1b'), std::string::npos) << "a control sequence";
        EXPECT_EQ(screen_of(alone.seen), std::vector<std::string>{}) << "something left on the screen";
        // With the console and the key wait on the same terminal.
        const terminal_run shared =
            run_in_terminal({"C.UTF-8", to::terminal, to::terminal, "f6 1\n", true, KEY_STATUS, "x", {}, term});
        EXPECT_EQ(shared.status, 0);
        EXPECT_EQ(shared.seen.find('\x1b'), std::string::npos) << "a control sequence";
        std::string console = piped_f6().console;
        console.insert(console.find(cp(cp866(u8"Введите одну из 7 цифр"))), "f6 1\r\n");
        std::vector<std::string> expected = screen_of(utf8_from_cp866(console));
        for (std::string& line : expected) line = mask_numbers(line);
        std::vector<std::string> screen = screen_of(shared.seen);
        for (std::string& line : screen) line = mask_numbers(line);
        EXPECT_EQ(screen, expected);
    }
}

// The key is read from the terminal, so the sign that asks for it goes there
// too, whatever standard error is; and it is taken away after the key.
TEST(TerminalText, KeySignOnTheTerminalWhenStandardErrorIsElsewhere)
{
    for (to err : {to::null, to::pipe}) {
        SCOPED_TRACE(err == to::null ? "2>/dev/null" : "2>pipe");
        const terminal_run run = run_in_terminal({"C.UTF-8", to::terminal, err, "g1 1\n", true, KEY_STATUS, "x"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.seen.find(KEY_STATUS), std::string::npos) << "no key sign";
        EXPECT_EQ(run.seen.find(SEARCH_STATUS), std::string::npos) << "a status line with standard error elsewhere";
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> screen = screen_of(run.seen);
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(mask_numbers(screen.back()), mask_numbers(utf8(u8"Решения сохранены в файле knight7g1r.txt")))
            << "the key sign was not taken away";
    }
}

// Ctrl+C throws away what the terminal has not shown yet, often part of a
// tour line: the shell's prompt must still start on a line of its own.
TEST(TerminalText, CtrlCAmongManyTourLinesLeavesTheCursorAtTheStartOfALine)
{
    const std::string two_hundredth = utf8_from_cp866(expected_tour_line(200).substr(0, 20));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const terminal_run run = run_in_terminal(
            {"C.UTF-8", to::terminal, to::terminal, "g1 100000\n", true, two_hundredth, "\x03", {}, "xterm", 0, 200});
        EXPECT_EQ(run.status, 128 + SIGINT);
        EXPECT_EQ(cursor_column(run.seen), 0) << "the prompt would go on a broken line";
    }
}

// The first tour from f6 comes after some seconds on one core (e1's came
// too close to the first drawing): the status line drawn again
// right after its console line already counts it, of the two wanted.
TEST(TerminalText, StatusLineAgreesWithTheTourLineJustWritten)
{
    const terminal_run run = run_in_terminal({"C.UTF-8", to::terminal, to::terminal, "f6 2\n", false, "", ""});
    EXPECT_EQ(run.status, 0);
    const std::size_t first_tour = run.seen.find(utf8_from_cp866(expected_tour_line(1).substr(0, 20)));
    ASSERT_NE(first_tour, std::string::npos);
    const std::size_t next_drawing = run.seen.find(SEARCH_STATUS, first_tour);
    ASSERT_NE(next_drawing, std::string::npos) << "not drawn again after the tour line";
    const std::string shown = run.seen.substr(next_drawing, run.seen.find("\x1b", next_drawing) - next_drawing);
    EXPECT_NE(shown.find(utf8(u8"решений 1 из 2,")), std::string::npos) << shown;
}
