#include "platform/signal_hold.h"

// The console ends a Windows program from a thread of its own; there is
// nothing to hold here.
void hold_ending_signals() {}
void release_ending_signals() {}
