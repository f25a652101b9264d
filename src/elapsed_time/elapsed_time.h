// The run's time: one clock reading at the start, and the seconds since then
// that every report shows.
#pragma once

// The clock reading, in milliseconds, at which the reported times start.
extern float start_clock;

// Seconds from start_clock to a clock reading.
double elapsed_seconds(double reading);
