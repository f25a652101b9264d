/*
 * Runs one callback before a signal ends the program and another before a stop.
 * call_on_ending_signals swaps on_ending_signal in for the actions of the listed signals and keeps
 * the earlier ones; the handler makes the call, then passes the signal to the earlier handler or
 * to its default action. A null callback puts the earlier actions back.
 */
#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/posix/signal_list.h"

static constexpr int MOST_SIGNALS = 96;

static void (*volatile first_call)(bool) = nullptr;
static void (*volatile stop_call)() = nullptr;
static int numbers[MOST_SIGNALS];
static struct sigaction earlier[MOST_SIGNALS];
static int installed_count = 0;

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

void call_first_on_ending_signal(int number)
{
    if (first_call) first_call(number == SIGINT || number == SIGQUIT);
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
// in it, so they stay ignored.
void call_on_ending_signals(void (*first)(bool))
{
    // A second callback only replaces the first: installing again would save on_ending_signal as
    // its own earlier handler, and it would call itself.
    const bool installed = first_call != nullptr;
    first_call = first;
    if (first && !installed) {
        struct sigaction handler {};
        handler.sa_handler = on_ending_signal;
        sigemptyset(&handler.sa_mask);
        installed_count = ending_signal_count() < MOST_SIGNALS ? ending_signal_count() : MOST_SIGNALS;
        for (int i = 0; i < installed_count; ++i) {
            numbers[i] = ending_signal(i);
            sigaction(numbers[i], &handler, &earlier[i]);
        }
    } else if (!first && installed) {
        for (int i = 0; i < installed_count; ++i) sigaction(numbers[i], &earlier[i], nullptr);
        installed_count = 0;
    }
}
