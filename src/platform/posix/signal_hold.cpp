#include "platform/signal_hold.h"

#include <signal.h>

#include <initializer_list>

static sigset_t previous_mask;

void hold_ending_signals()
{
    sigset_t held;
    sigemptyset(&held);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, &previous_mask);
}

void release_ending_signals() { sigprocmask(SIG_SETMASK, &previous_mask, nullptr); }
