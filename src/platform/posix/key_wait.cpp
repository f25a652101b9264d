#include "platform/key_wait.h"

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "status/status_line.h"

static int tty_fd = -1;
static struct termios saved_settings;

static const int RESTORED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// TCSAFLUSH also throws away whatever is still unread, so no byte of the key
// (or of keys typed after it) reaches the shell.
static void restore_terminal() { tcsetattr(tty_fd, TCSAFLUSH, &saved_settings); }

// Gives the terminal back, then lets the signal do what it would have done.
static void on_signal(int number)
{
    status_erase_now();
    restore_terminal();
    std::signal(number, SIG_DFL);
    std::raise(number);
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
    tcsetattr(tty_fd, TCSANOW, &settings);
    unsigned char byte;
    while (read_byte(&byte) > 0) {
    }
}

void wait_for_key()
{
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) return;
    if (tcgetattr(tty_fd, &saved_settings) != 0) {
        close(tty_fd);
        return;
    }
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous[std::size(RESTORED_SIGNALS)];
    for (std::size_t i = 0; i < std::size(RESTORED_SIGNALS); ++i)
        sigaction(RESTORED_SIGNALS[i], &handler, &previous[i]);

    struct termios raw = saved_settings;
    // No echo, no line editing, no signal keys: any key is just a byte.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    // The Enter key and Ctrl+S/Ctrl+Q arrive as bytes too.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps a key typed while the search ran: it ends the wait at once.
    tcsetattr(tty_fd, TCSANOW, &raw);

    unsigned char key;
    if (read_byte(&key) > 0 && key == 0x1B) swallow_escape_sequence(raw);

    restore_terminal();
    for (std::size_t i = 0; i < std::size(RESTORED_SIGNALS); ++i) sigaction(RESTORED_SIGNALS[i], &previous[i], nullptr);
    close(tty_fd);
    tty_fd = -1;
}
