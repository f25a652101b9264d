// Times the search against the plain recursion on the same start fields, one
// search per child process so that neither inherits the other's memory:
//   search_bench                    a5, d6 and f2 with one tour, side by side
//   search_bench --every-field      the same, then the first tour from each of
//                                   the 25 start fields with tours, and d2's
//                                   on one thread
//   search_bench --field f2 1 [threads] [split depth]
//   search_bench --signature        a short workload whose step counts must never change
//   search_bench --dense [tours]    a1 with many tours (100000 unless given) on
//                                   one core, four and all, with CPU time,
//                                   against the plain recursion's rate

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "child_process.h"
#include "search/board.h"
#include "search/scheduler.h"
#include "search/search.h"
#include "support/literal_search.h"

struct measured {
    double steps;
    double seconds;
    double cpu_seconds;  // of every thread
    long peak_kib;
};

static void count_tour() { ++solutions; }

static measured run_in_child(void (*search)(int), const char* start, int wanted)
{
    return in_child_process<measured>([&] {
        tour_found = count_tour;
        init_course(start[0] - LETTER_CHAR_OFFSET, start[1] - DIGIT_CHAR_OFFSET);
        begin_search();
        solutions_wanted = wanted;
        const auto begin = std::chrono::steady_clock::now();
        const std::clock_t cpu_begin = std::clock();
        search(1);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        return measured{steps, took.count(), static_cast<double>(std::clock() - cpu_begin) / CLOCKS_PER_SEC, 0};
    });
}

static const char* const TIMES_HEADER = "%-6s %8s %8s %18s %10s %9s %9s\n";

static void print_fast(const char* start, int wanted, int threads, const measured& fast, double plain_seconds)
{
    std::printf("%-6s %8d %8d %18.0f %10.3f %8.1fx %9.1f\n", start, wanted, threads, fast.steps, fast.seconds,
                plain_seconds / fast.seconds, fast.peak_kib / 1024.0);
    std::fflush(stdout);
}

static measured fast_run(const char* start, int wanted, int threads)
{
    set_search_threads(threads);
    const measured fast = run_in_child(knight_move, start, wanted);
    set_search_threads(0);
    return fast;
}

// The plain recursion and the search side by side on a5, d6 and f2, on one
// thread and on all; the ratio is the plain time over the search's.
static double compare_speed()
{
    std::printf("%-6s %18s %12s %10s\n", "field", "steps", "plain s", "calls/s");
    double rate = 0;
    measured plain[3];
    const char* const starts[] = {"a5", "d6", "f2"};
    for (int i = 0; i < 3; ++i) {
        plain[i] = run_in_child(literal_knight_move, starts[i], 1);
        rate = plain[i].steps / 2 / plain[i].seconds;
        std::printf("%-6s %18.0f %12.3f %10.4g\n", starts[i], plain[i].steps, plain[i].seconds, rate);
        std::fflush(stdout);
    }
    std::printf("\n");
    std::printf(TIMES_HEADER, "field", "tours", "threads", "steps", "s", "ratio", "peak MiB");
    for (int i = 0; i < 3; ++i)
        for (int threads : {1, 0}) {
            const measured fast = fast_run(starts[i], 1, threads);
            print_fast(starts[i], 1, threads ? threads : search_threads(), fast, plain[i].seconds);
            if (fast.steps != plain[i].steps) std::printf("STEPS DIFFER from the plain recursion\n");
        }
    return rate;
}

// Every start field with a tour, all threads, to its first tour; the plain
// recursion's time is derived from its rate on f2.
static int time_every_field()
{
    const double rate = compare_speed();
    std::printf("\nthe 25 start fields with tours, plain time from %.4g calls/s\n", rate);
    std::printf(TIMES_HEADER, "field", "tours", "threads", "steps", "s", "ratio", "peak MiB");
    for (char letter = 'a'; letter <= 'g'; ++letter)
        for (char digit = '1'; digit <= '7'; ++digit) {
            const char start[3] = {letter, digit, 0};
            if ((letter - 'a' + 1 + digit - '0') % 2 != 0) continue;  // no tour from there
            const measured fast = fast_run(start, 1, 0);
            print_fast(start, 1, search_threads(), fast, fast.steps / 2 / rate);
        }
    // The hardest field once more on one thread, for the gain from the cores.
    const measured alone = fast_run("d2", 1, 1);
    print_fast("d2", 1, 1, alone, alone.steps / 2 / rate);
    return 0;
}

// One field: search_bench --field f2 1 [threads] [split depth]
static int time_field(const char* start, int wanted, int threads)
{
    const measured fast = fast_run(start, wanted, threads);
    std::printf(TIMES_HEADER, "field", "tours", "threads", "steps", "s", "ratio", "peak MiB");
    print_fast(start, wanted, threads ? threads : search_threads(), fast, 0);
    return 0;
}

// Step counts of the plain recursion; any change to the search that is meant
// to keep its behaviour keeps them. They protect what the tests reach only
// in small states: the counts standing in for large subtrees (shared out,
// by the frontier counter, from the memo table) on the default thresholds,
// all threads and the real split depth. CI runs it as a test.
static int check_signature()
{
    struct signature {
        const char* start;
        int wanted;
        double steps;
    };
    static const signature SIGNATURES[] = {
        {"a5", 1, 501586886}, {"g7", 9, 4732352}, {"c3", 10, 3585108}, {"d4", 10, 6603342}, {"a1", 3, 14376834},
    };
    int failures = 0;
    for (const signature& s : SIGNATURES) {
        const measured fast = run_in_child(knight_move, s.start, s.wanted);
        const bool same = fast.steps == s.steps;
        std::printf("%s with %d: %.0f steps%s\n", s.start, s.wanted, fast.steps, same ? "" : "  EXPECTED DIFFERENT");
        failures += !same;
    }
    return failures ? 1 : 0;
}

// A run of many tours close together: a1 on one core, four and all, each
// with its CPU time; the plain recursion's time from its rate on g1 with
// 3000 tours, which it walks in well under a second.
static int time_dense(int wanted)
{
    const measured rate_run = run_in_child(literal_knight_move, "g1", 3000);
    const double rate = rate_run.steps / 2 / rate_run.seconds;
    std::printf("plain recursion: g1 with 3000 tours, %.0f steps in %.3f s: %.4g calls/s\n\n", rate_run.steps,
                rate_run.seconds, rate);
    std::printf("%-6s %8s %8s %18s %10s %10s %9s %9s\n", "field", "tours", "threads", "steps", "s", "cpu s", "ratio",
                "peak MiB");
    for (int threads : {1, 4, 0}) {
        const measured fast = fast_run("a1", wanted, threads);
        std::printf("%-6s %8d %8d %18.0f %10.3f %10.3f %8.1fx %9.1f\n", "a1", wanted,
                    threads ? threads : search_threads(), fast.steps, fast.seconds, fast.cpu_seconds,
                    fast.steps / 2 / rate / fast.seconds, fast.peak_kib / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--dense") == 0) return time_dense(argc > 2 ? std::atoi(argv[2]) : 100000);
    if (argc > 1 && std::strcmp(argv[1], "--signature") == 0) return check_signature();
    if (argc > 3 && std::strcmp(argv[1], "--field") == 0) {
        if (argc > 5) set_split_depth(std::atoi(argv[5]));
        return time_field(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    }
    if (argc > 1 && std::strcmp(argv[1], "--every-field") == 0) return time_every_field();
    compare_speed();
    return 0;
}
