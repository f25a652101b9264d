#include "platform/posix/signal_list.h"

// SIGXFSZ is left out: the program ignores it, so a write past a file-size
// limit fails instead. Faults (SIGSEGV and the like) keep their default.
static const int FIXED_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGPOLL, SIGABRT,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

static constexpr int MOST_SIGNALS = 96;

static sigset_t set;
static sigset_t ignored;
static int numbers[MOST_SIGNALS];
static int count = 0;

static void consider(int number)
{
    struct sigaction current;
    if (sigaction(number, nullptr, &current) != 0 || count == MOST_SIGNALS) return;
    if (current.sa_handler == SIG_IGN) {
        sigaddset(&ignored, number);
        return;
    }
    sigaddset(&set, number);
    numbers[count++] = number;
}

static bool fill_list()
{
    sigemptyset(&set);
    sigemptyset(&ignored);
    for (int number : FIXED_SIGNALS) consider(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) consider(number);
    return true;
}

// Once, also when the first to ask are several threads at once.
static void take_list()
{
    static const bool taken = fill_list();
    (void)taken;
}

const sigset_t& ending_signal_set()
{
    take_list();
    return set;
}

int ending_signal_count()
{
    take_list();
    return count;
}

int ending_signal(int index) { return numbers[index]; }

bool ignored_at_start(int number)
{
    take_list();
    return sigismember(&ignored, number) == 1;
}
