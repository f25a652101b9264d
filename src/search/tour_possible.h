// The quick test that prunes the search: whether a tour may still be
// completed from a state. A necessary condition only: false means that no
// tour lies below, true that one may.
#pragma once

#include "search/geometry.h"

// The knight on `field`, every field of `free` still to be visited.
bool tour_possible(int field, field_set free);
