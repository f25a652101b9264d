// Wall-clock milliseconds since just before main started: small readings, so
// that a single-precision copy of one stays exact for hours.
#pragma once

long clock_milliseconds();
