// Times every number form the long way (every digit of the double) against
// the short way, side by side in one run, each measurement in a child
// process of its own with its peak memory; then the number forms of one tour
// (its console line and its results block) and a whole results block.
//   number_forms_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "child_process.h"
#include "number_forms/number_forms.h"
#include "report/results_file.h"
#include "search/board.h"

struct measured {
    double ns_per_call;
    long peak_kib;
};

// One way of making the forms.
struct forms {
    std::string (*integer)(long long, int);
    std::string (*fixed3)(double, int);
    std::string (*exp)(double);
    std::string (*stream_default)(double);
};

static const forms LONG_WAY{slow_form_int, slow_form_fixed3, slow_form_exp, slow_form_default};
static const forms SHORT_WAY{form_int, form_fixed3, form_exp, form_default};

// Each workload makes `calls` forms from values that change every call, as
// a run's do, and returns their total length so that none is left out.
using workload = std::size_t (*)(long calls, const forms& way);

// Step counts as a search reaches them, from a1's first tour on.
static double steps_of(long i) { return 14302309.0 + 7919.0 * static_cast<double>(i); }

// Seconds as the program computes them, from whole milliseconds up to 2.8 hours.
static double time_of(long i) { return static_cast<double>(i * 7919 % 10000000) / 1000.0; }

static std::size_t step_counts(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.exp(steps_of(i)).size();
    return length;
}

static std::size_t final_step_counts(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.stream_default(steps_of(i)).size();
    return length;
}

static std::size_t console_times(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.fixed3(time_of(i), 3).size();
    return length;
}

static std::size_t total_times(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.fixed3(time_of(i), 6).size();
    return length;
}

static std::size_t course_numbers(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.integer(i % 50, 2).size();
    return length;
}

static std::size_t tour_numbers(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) length += way.integer(i, 6).size();
    return length;
}

// The forms of one tour: the console line's "%6d" and "%3.3f", the block's
// "%6d", "%e" and "%3.3f", and its 49 course lines of "%2d", "%d", "%2d".
static std::size_t tour_forms(long calls, const forms& way)
{
    std::size_t length = 0;
    for (long i = 0; i < calls; ++i) {
        length += way.integer(i, 6).size() + way.fixed3(time_of(i), 3).size();
        length += way.integer(i, 6).size() + way.exp(steps_of(i)).size() + way.fixed3(time_of(i), 3).size();
        for (int move = 1; move <= FIELD_COUNT; ++move)
            length += way.integer(move, 2).size() + way.integer(move % BOARD_SIDE + 1, 0).size() +
                      way.integer(move, 2).size();
    }
    return length;
}

// The whole text of a results block, which takes the short way only.
static std::size_t results_blocks(long calls, const forms&)
{
    std::size_t length = 0;
    for (int i = 1; i <= FIELD_COUNT; ++i) {
        course_letter[i] = (i - 1) / BOARD_SIDE + 1;
        course_digit[i] = (i - 1) % BOARD_SIDE + 1;
    }
    for (long i = 0; i < calls; ++i) {
        solutions = static_cast<int>(i);
        steps = steps_of(i);
        length += results_block(time_of(i)).size();
    }
    return length;
}

static measured run_in_child(workload work, long calls, const forms& way)
{
    return in_child_process<measured>([&] {
        const auto begin = std::chrono::steady_clock::now();
        const std::size_t length = work(calls, way);
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - begin;
        return measured{length ? took.count() / static_cast<double>(calls) : 0, 0};
    });
}

// The best of a few rounds, the long and the short way taking turns.
static void compare(const char* name, workload work, long slow_calls, long fast_calls)
{
    constexpr int ROUNDS = 3;
    measured slow{1e300, 0};
    measured fast{1e300, 0};
    for (int round = 0; round < ROUNDS; ++round) {
        const measured s = run_in_child(work, slow_calls, LONG_WAY);
        const measured f = run_in_child(work, fast_calls, SHORT_WAY);
        if (s.ns_per_call < slow.ns_per_call) slow = s;
        if (f.ns_per_call < fast.ns_per_call) fast = f;
    }
    std::printf("%-26s %12.1f %9.1f %12.1f %9.1f %9.1fx\n", name, slow.ns_per_call, slow.peak_kib / 1024.0,
                fast.ns_per_call, fast.peak_kib / 1024.0, slow.ns_per_call / fast.ns_per_call);
    std::fflush(stdout);
}

int main()
{
    std::printf("%-26s %12s %9s %12s %9s %10s\n", "form", "long ns", "long MiB", "short ns", "short MiB", "ratio");
    compare("%e of a step count", step_counts, 50000, 5000000);
    compare("default of a step count", final_step_counts, 50000, 5000000);
    compare("%3.3f of a time", console_times, 50000, 5000000);
    compare("%6.3f of a time", total_times, 50000, 5000000);
    compare("%2d of a course number", course_numbers, 2000000, 20000000);
    compare("%6d of a tour number", tour_numbers, 2000000, 20000000);
    compare("all forms of one tour", tour_forms, 20000, 200000);
    const measured block = run_in_child(results_blocks, 200000, SHORT_WAY);
    std::printf("%-26s %12s %9s %12.1f %9.1f\n", "results block, short way", "", "", block.ns_per_call,
                block.peak_kib / 1024.0);
    return 0;
}
