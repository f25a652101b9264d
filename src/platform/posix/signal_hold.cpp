#include "platform/signal_hold.h"

#include <signal.h>

#include "platform/posix/signal_list.h"

static sigset_t previous_mask;

// One sigprocmask call each way: the hold costs two system calls a piece.
void hold_ending_signals() { sigprocmask(SIG_BLOCK, &ending_signal_set(), &previous_mask); }

void release_ending_signals() { sigprocmask(SIG_SETMASK, &previous_mask, nullptr); }

void keep_ending_signals_away() { pthread_sigmask(SIG_BLOCK, &ending_signal_set(), nullptr); }
