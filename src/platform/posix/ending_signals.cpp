#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/posix/signal_list.h"
#include "platform/terminal.h"

static constexpr int MOST_SIGNALS = 96;

static void (*volatile first_call)(bool) = nullptr;
static void (*volatile stop_call)() = nullptr;
static int numbers[MOST_SIGNALS];
static struct sigaction earlier[MOST_SIGNALS];
static int installed_count = 0;
static bool installed = false;
static const char* volatile note_text = nullptr;
static volatile std::size_t note_size = 0;
static volatile sig_atomic_t noted = 0;

std::thread thread_without_signals(void (*work)())
{
    sigset_t all, previous;
    sigfillset(&all);
    // Blocked before the thread exists, so no signal can reach it even at its start; both ways out
    // restore the caller's mask.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread;
    try {
        thread = std::thread(work);  // inherits the mask
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// The note once, after the status line has gone, though the key wait's
// handler passes the signal on to here as well.
void call_first_on_ending_signal(int number)
{
    if (first_call) first_call(number == SIGINT || number == SIGQUIT);
    if (note_text && !noted) {
        noted = 1;
        write_to_stream(2, note_text, note_size);
    }
}

void call_first_on_stop()
{
    if (stop_call) stop_call();
}

void call_before_stops(void (*before_stop)()) { stop_call = before_stop; }

static void on_ending_signal(int number)
{
    call_first_on_ending_signal(number);
    for (int i = 0; i < installed_count; ++i) {
        if (numbers[i] != number) continue;
        const auto handler = earlier[i].sa_handler;
        // A SA_SIGINFO handler takes three arguments, so it is not called here and the default
        // action follows.
        if (!(earlier[i].sa_flags & SA_SIGINFO) && handler != SIG_DFL) {
            handler(number);
            return;
        }
    }
    // Blocked while this handler runs: it ends the program as it returns.
    signal(number, SIG_DFL);
    raise(number);
}

// Every signal of the list: those ignored when the program started are not
// in it, so they stay ignored. In while a call or a note wants them.
static void install_handlers()
{
    const bool wanted = first_call != nullptr || note_text != nullptr;
    if (wanted && !installed) {
        struct sigaction handler {};
        handler.sa_handler = on_ending_signal;
        sigemptyset(&handler.sa_mask);
        installed_count = ending_signal_count() < MOST_SIGNALS ? ending_signal_count() : MOST_SIGNALS;
        for (int i = 0; i < installed_count; ++i) {
            numbers[i] = ending_signal(i);
            sigaction(numbers[i], &handler, &earlier[i]);
        }
        installed = true;
    } else if (!wanted && installed) {
        for (int i = 0; i < installed_count; ++i) sigaction(numbers[i], &earlier[i], nullptr);
        installed_count = 0;
        installed = false;
    }
}

void call_on_ending_signals(void (*first)(bool))
{
    first_call = first;
    install_handlers();
}

void say_on_ending_signals(const char* text, std::size_t size)
{
    note_size = 0;
    note_text = nullptr;
    if (text) {
        note_size = size;
        note_text = text;
    }
    install_handlers();
}
