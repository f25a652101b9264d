// The quick test that prunes the search: whether a tour may still be
// completed from a state. A necessary condition only: false means that no
// tour lies below, true that one may.
#pragma once

#include "geometry/geometry.h"

// The knight on `field`, every field of `free` still to be visited.
bool tour_possible(int field, field_set free);

// A course alternates colours from the knight's field on, so it can visit
// all the free fields only if as many of them are of the knight's colour as
// of the other, or one fewer. Where the colours do not fit, no state below
// has a tour either.
bool colours_fit(int field, field_set free);

// Looks for one tour below a state for at most `calls` calls, trying first
// the moves with the fewest moves on: true only when it found one.
bool tour_found_quickly(int field, field_set free, long calls);
