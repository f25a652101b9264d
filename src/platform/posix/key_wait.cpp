#include "platform/key_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/signal_list.h"
#include "platform/terminal.h"

static int tty_fd = -1;
static struct termios saved_settings;  // as the terminal was before the program set its mode

// The mode the program wants on the terminal, and whether it is on it. It
// is put on only while the process is in the terminal's foreground: from the
// background it would stop the program (SIGTTOU) and change the terminal
// under the shell. A job that comes to the foreground gets SIGCONT, which
// puts the mode on then, from the settings the terminal has at that moment.
enum terminal_mode { SHELL_MODE, QUIET_MODE, RAW_MODE, SEQUENCE_MODE };
static volatile sig_atomic_t wanted_mode = SHELL_MODE;
static volatile sig_atomic_t mode_set = 0;

static constexpr int MOST_HANDLED = 100;
static int handled[MOST_HANDLED];
static struct sigaction previous[MOST_HANDLED];
static int handled_count = 0;
static sigset_t handled_set;

static struct termios settings_for(int mode)
{
    struct termios settings = saved_settings;
    if (mode == QUIET_MODE) {
        // No echo and no line editing; the signal keys (Ctrl+C) still work.
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
        return settings;
    }
    // No echo, no line editing, no signal keys: any key is just a byte.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    // The Enter key and Ctrl+S/Ctrl+Q arrive as bytes too.
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    settings.c_cc[VMIN] = mode == RAW_MODE ? 1 : 0;
    settings.c_cc[VTIME] = mode == RAW_MODE ? 0 : 1;
    return settings;
}

static bool in_foreground() { return in_terminal_foreground(tty_fd); }

// Async-signal-safe. TCSANOW keeps what was typed: a key typed during the
// search ends the wait.
static void put_wanted_mode()
{
    if (tty_fd < 0 || wanted_mode == SHELL_MODE || !in_foreground()) return;
    if (!mode_set && tcgetattr(tty_fd, &saved_settings) != 0) return;
    const struct termios settings = settings_for(wanted_mode);
    if (tcsetattr(tty_fd, TCSANOW, &settings) == 0) mode_set = 1;
}

// Async-signal-safe: the terminal gets back the settings it had. `how` is
// TCSAFLUSH at the end, which also throws away whatever is still unread, so
// no byte of the key (or of keys typed after it) reaches the shell.
static void take_mode_off(int how)
{
    if (mode_set && in_foreground()) tcsetattr(tty_fd, how, &saved_settings);
    mode_set = 0;
}

// Gives the terminal back, then lets the signal do what it would have done:
// it is delivered with its default action once this handler returns.
static void on_ending_signal(int number)
{
    call_first_on_ending_signal(number);  // the status line goes first
    take_mode_off(TCSAFLUSH);
    signal(number, SIG_DFL);
    raise(number);
}

// Also after `bg`, when the job goes on in the background: then the mode
// waits for the foreground.
static void on_continue(int)
{
    const int saved_errno = errno;
    put_wanted_mode();
    errno = saved_errno;
}

// The shell gets the terminal as it was; once continued, the program's mode
// goes back in.
static void on_stop(int)
{
    const int saved_errno = errno;
    call_first_on_stop();  // the status line leaves the screen to the shell
    take_mode_off(TCSANOW);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    struct sigaction ours;
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the stop happens here
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    put_wanted_mode();
    errno = saved_errno;
}

static void install(int number, void (*handler)(int), const sigset_t& mask)
{
    if (handled_count == MOST_HANDLED || ignored_at_start(number)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = SA_RESTART;
    handled[handled_count] = number;
    sigaction(number, &action, &previous[handled_count]);
    ++handled_count;
}

// One ending signal at a time, and none in the middle of a stop or continue.
static void install_handlers()
{
    sigset_t mask = ending_signal_set();
    sigaddset(&mask, SIGTSTP);
    sigaddset(&mask, SIGCONT);
    handled_set = mask;
    for (int i = 0; i < ending_signal_count(); ++i) install(ending_signal(i), on_ending_signal, mask);
    install(SIGTSTP, on_stop, mask);
    install(SIGCONT, on_continue, mask);
}

static void remove_handlers()
{
    for (int i = 0; i < handled_count; ++i) sigaction(handled[i], &previous[i], nullptr);
    handled_count = 0;
}

// From the program's own course: the handlers, which change the mode too,
// wait until it is set.
static void want_mode(int mode)
{
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &handled_set, &before);
    wanted_mode = mode;
    if (mode == SHELL_MODE) take_mode_off(TCSAFLUSH);
    else put_wanted_mode();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void follow_terminal()
{
    if (tty_fd >= 0) return;
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd >= 0) install_handlers();
}

void quiet_terminal()
{
    follow_terminal();
    if (tty_fd >= 0) want_mode(QUIET_MODE);
}

static int read_byte(unsigned char* byte)
{
    for (;;) {
        const ssize_t got = read(tty_fd, byte, 1);
        if (got >= 0 || errno != EINTR) return static_cast<int>(got);
    }
}

// A cursor or function key arrives as ESC and a few more bytes at once; they
// are collected until the terminal stays quiet for a tenth of a second.
static void swallow_escape_sequence()
{
    want_mode(SEQUENCE_MODE);
    unsigned char byte;
    while (read_byte(&byte) > 0) {}
}

// In the background the read stops the program (SIGTTIN) like any program
// that reads its terminal there; after `fg` the mode goes in and the read
// goes on.
void wait_for_key()
{
    quiet_terminal();
    if (tty_fd < 0) return;
    want_mode(RAW_MODE);
    unsigned char key;
    if (read_byte(&key) > 0 && key == 0x1B) swallow_escape_sequence();
    give_terminal_back();
}

void give_terminal_back()
{
    if (tty_fd < 0) return;
    want_mode(SHELL_MODE);
    remove_handlers();
    close(tty_fd);
    tty_fd = -1;
}
