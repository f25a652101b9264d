/*
 * Turns millisecond readings into seconds: 3500 with start_clock at 1000 gives 2.5.
 */
#include "elapsed_time/elapsed_time.h"

float start_clock;

double elapsed_seconds(double reading) { return (reading - static_cast<double>(start_clock)) / 1000.0; }
