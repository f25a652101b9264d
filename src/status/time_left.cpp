#include "status/time_left.h"

#include <algorithm>

#include "tuning/tuning.h"

void history_clear(count_history& history)
{
    history.seen = 0;
    history.spacing_ms = 0;
    history.told = false;
}

void history_note(count_history& history, const count_moment& moment)
{
    if (history.seen > 0 && history.latest.done == moment.done) return;
    history.latest = moment;
    if (!history.told && moment.whole > 0 && moment.done >= ESTIMATE_SHARE * moment.whole) {
        history.first_told = moment;
        history.told = true;
    }
    if (history.seen > 0 && moment.ran_ms - history.moments[history.seen - 1].ran_ms < history.spacing_ms) return;
    if (history.seen == MOMENTS_KEPT) {
        for (int i = 0; i < MOMENTS_KEPT / 2; ++i) history.moments[i] = history.moments[2 * i];
        history.seen = MOMENTS_KEPT / 2;
        history.spacing_ms =
            (history.moments[history.seen - 1].ran_ms - history.moments[0].ran_ms) / (history.seen - 1);
    }
    history.moments[history.seen++] = moment;
}

// The records left, with the estimate's own shortfall: the estimate of all
// records keeps rising as the count goes on (at a fifth of the time a2's
// and d5's stood at about 3/4 of their last figure, b3's at 3/5: the groups
// counted later grow more at some steps than the first ones), while the
// records done keep pace with the processor time. It is taken to rise by
// as much for each record left as it did for each one done since the share
// was first large enough to tell, up to a bound: b3's rose by more early
// on than was still to come.
static double records_left(const count_history& history, const count_moment& last)
{
    const count_moment& first = history.first_told;
    double growth = 0;
    if (last.done > first.done) growth = (last.whole - first.whole) / (last.done - first.done);
    growth = std::clamp(growth, 0.0, MOST_WHOLE_GROWTH);
    return std::max(last.whole - last.done, 0.0) / (1 - growth);
}

// The latest moment kept at or before `ms`, from `from` on.
static int moment_before(const count_history& history, int from, long ms)
{
    while (from + 1 < history.seen && history.moments[from + 1].ran_ms <= ms) ++from;
    return from;
}

// The records a millisecond from moment `from` to the last one.
static double pace_since(const count_history& history, int from)
{
    const count_moment& start = history.moments[from];
    const count_moment& last = history.latest;
    if (last.done <= start.done || last.ran_ms <= start.ran_ms) return 0;
    return (last.done - start.done) / static_cast<double>(last.ran_ms - start.ran_ms);
}

// The records left at the pace of the last three quarters of the time so
// far (the first moments go at another pace), or at that of the latest
// stretch where it is slower: the cores kept busy fall late in a count (a
// group's last tasks, other work on the machine), and a pace once fallen
// seldom comes back. From the last moment on. Nothing too early in the
// count, in its last quarter, too near its end for whole seconds, or while
// the records stand still (a long step on a few threads).
long history_seconds_left(const count_history& history, long ran_ms)
{
    if (history.seen == 0 || !history.told) return -1;
    const count_moment& last = history.latest;
    if (last.ran_ms < ESTIMATE_MS || last.done >= LAST_ESTIMATE_SHARE * last.whole || ran_ms - last.ran_ms > STILL_MS)
        return -1;
    const int from = moment_before(history, 0, last.ran_ms / 4);
    const double pace_so_far = pace_since(history, from);
    if (pace_so_far <= 0) return -1;
    const long stretch = std::max(RECENT_PACE_MS, last.ran_ms / 4);
    const double recent = pace_since(history, moment_before(history, from, last.ran_ms - stretch));
    const double pace = recent > 0 ? std::min(pace_so_far, recent) : pace_so_far;
    const double left = (records_left(history, last) / pace - static_cast<double>(ran_ms - last.ran_ms)) / 1000.0;
    return left < LEAST_SECONDS_LEFT ? -1 : static_cast<long>(left + 0.5);
}
