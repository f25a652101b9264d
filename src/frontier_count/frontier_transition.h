// Steps taken from memory: a step reads and changes only the stored slots it
// touches (its field's moves back, the fields that leave) and the partners
// of their pieces' ends. So the records a record becomes through a course
// step follow from its shape: those slots' codes with every partner outside
// them marked alike, how many ends gone lie outside them (0, 1, 2 or more)
// and whether any piece does. Each thread keeps the shapes of one step that
// it met last, with their outputs as patterns, and makes a record's outputs
// from them: the untouched codes kept, the pattern's codes set, and the
// partners outside filled in from the record's own labels.
#pragma once

#include <cstdint>

#include "frontier_count/frontier_order.h"
#include "frontier_count/frontier_record.h"

struct transition_cache;

// The calling thread's cache, set for course step s of the plan (the shapes
// of another step left behind); the plan must stay in place while it is
// used. nullptr where the thread has no cache (its memory was refused):
// expand_record then does all the work. A cache holds 321 KiB, taken once
// for the thread's life outside the counter's budget, whose tables it
// spares far more.
transition_cache* transitions_for(const count_plan& plan, int s);

// The same as expand_record(plan, s, false, ...) for the cache's step.
int expand_cached(transition_cache& cache, record_key key, record_key* out, int& completed);

// What the calling thread's cache has found since it was taken (tests and
// benchmarks): records whose shape it held, those it had to expand, and of
// those the ones whose shape it could not keep (too many outputs or
// partners outside, or more words than its ring).
struct transition_figures {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t unkept = 0;
};
transition_figures thread_transition_figures();

// Bounds every thread's cache from its next step on to `shapes` entries
// and `words` words of outputs (each taken down to a power of two, at most
// the defaults; 0 the default), so that a test sees shapes pushed out.
void bound_transitions(std::uint32_t shapes, std::uint32_t words);

// Test knob: the codes taken in halves of 32 bits (true) or as one 64-bit
// word, by every thread's cache from now on; tells whether halves are this
// build's own way (32-bit builds).
bool take_transitions_in_halves(bool halves);

// The bytes a thread's cache holds.
std::uint64_t transition_cache_bytes();
