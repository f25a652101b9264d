// The time left of a large count, from what it has done so far: the
// records it has taken through a step and its estimate of the records in
// all, as they stood while it ran.
#pragma once

// One moment of a count: its running time (stops left out), the records
// done and the records in all as then estimated.
struct count_moment {
    long ran_ms;
    double done;
    double whole;
};

// The moments of one count, from its start: the latest, and a list evenly
// spread over the whole count (every second one dropped when full, and
// from then on only one in as long again), with the first one at which the
// share was large enough to tell anything kept apart.
inline constexpr int MOMENTS_KEPT = 256;
struct count_history {
    count_moment moments[MOMENTS_KEPT];
    int seen = 0;
    long spacing_ms = 0;
    count_moment latest{0, 0, 0};
    count_moment first_told{0, 0, 0};
    bool told = false;
};

void history_clear(count_history& history);
// A moment of the count; one with the same records done as the last adds nothing.
void history_note(count_history& history, const count_moment& moment);
// The whole seconds left at running time `ran_ms`, or -1 where they cannot
// be told within about a third.
long history_seconds_left(const count_history& history, long ran_ms);
