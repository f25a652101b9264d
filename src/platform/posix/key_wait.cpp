#include "platform/key_wait.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/signal_list.h"

static int tty_fd = -1;
static struct termios saved_settings;  // as the dialogue left them
static struct termios program_mode;    // what the program keeps the terminal in now

static constexpr int MOST_HANDLED = 100;
static int handled[MOST_HANDLED];
static struct sigaction previous[MOST_HANDLED];
static int handled_count = 0;

// TCSAFLUSH also throws away whatever is still unread, so no byte of the key
// (or of keys typed after it) reaches the shell.
static void restore_terminal() { tcsetattr(tty_fd, TCSAFLUSH, &saved_settings); }

// Gives the terminal back, then lets the signal do what it would have done:
// it is delivered with its default action once this handler returns.
static void on_ending_signal(int number)
{
    call_first_on_ending_signal(number);  // the status line goes first
    restore_terminal();
    signal(number, SIG_DFL);
    raise(number);
}

static void on_continue(int)
{
    const int saved_errno = errno;
    tcsetattr(tty_fd, TCSANOW, &program_mode);
    errno = saved_errno;
}

// The shell gets the terminal as it was; once continued, the program's mode
// goes back in (on_continue, which SIGCONT runs first).
static void on_stop(int)
{
    const int saved_errno = errno;
    call_first_on_stop();  // the status line leaves the screen to the shell
    tcsetattr(tty_fd, TCSANOW, &saved_settings);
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
    tcsetattr(tty_fd, TCSANOW, &program_mode);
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
    for (int i = 0; i < ending_signal_count(); ++i) install(ending_signal(i), on_ending_signal, mask);
    install(SIGTSTP, on_stop, mask);
    install(SIGCONT, on_continue, mask);
}

static void remove_handlers()
{
    for (int i = 0; i < handled_count; ++i) sigaction(handled[i], &previous[i], nullptr);
    handled_count = 0;
}

static void set_mode(const struct termios& mode)
{
    program_mode = mode;
    tcsetattr(tty_fd, TCSANOW, &program_mode);
}

void quiet_terminal()
{
    if (tty_fd >= 0) return;
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) return;
    if (tcgetattr(tty_fd, &saved_settings) != 0) {
        close(tty_fd);
        tty_fd = -1;
        return;
    }
    program_mode = saved_settings;
    install_handlers();
    struct termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    // TCSANOW keeps what was typed: a key typed during the search ends the wait.
    set_mode(quiet);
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
static void swallow_escape_sequence(struct termios settings)
{
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 1;
    set_mode(settings);
    unsigned char byte;
    while (read_byte(&byte) > 0) {}
}

void wait_for_key()
{
    quiet_terminal();
    if (tty_fd < 0) return;
    struct termios raw = saved_settings;
    // No echo, no line editing, no signal keys: any key is just a byte.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    // The Enter key and Ctrl+S/Ctrl+Q arrive as bytes too.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    set_mode(raw);

    unsigned char key;
    if (read_byte(&key) > 0 && key == 0x1B) swallow_escape_sequence(raw);
    give_terminal_back();
}

void give_terminal_back()
{
    if (tty_fd < 0) return;
    program_mode = saved_settings;
    restore_terminal();
    remove_handlers();
    close(tty_fd);
    tty_fd = -1;
}
