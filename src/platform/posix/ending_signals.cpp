#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <iterator>

static const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void (*volatile first_call)() = nullptr;
static struct sigaction earlier[std::size(ENDING_SIGNALS)];

std::thread thread_without_signals(void (*work)())
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(work);  // inherits the mask
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

static void on_ending_signal(int number)
{
    if (first_call) first_call();
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        if (ENDING_SIGNALS[i] != number) continue;
        const auto handler = earlier[i].sa_handler;
        if (!(earlier[i].sa_flags & SA_SIGINFO) && handler != SIG_DFL) {
            handler(number);
            return;
        }
    }
    // Blocked while this handler runs: it ends the program as it returns.
    signal(number, SIG_DFL);
    raise(number);
}

void call_on_ending_signals(void (*first)())
{
    const bool installed = first_call != nullptr;
    first_call = first;
    if (first && !installed) {
        struct sigaction handler {};
        handler.sa_handler = on_ending_signal;
        sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
            sigaction(ENDING_SIGNALS[i], &handler, &earlier[i]);
            // A signal the program was started to ignore stays ignored.
            if (earlier[i].sa_handler == SIG_IGN) sigaction(ENDING_SIGNALS[i], &earlier[i], nullptr);
        }
    } else if (!first && installed) {
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &earlier[i], nullptr);
    }
}
