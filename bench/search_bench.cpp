// Times the search against the plain recursion on the same start fields, one
// search per child process so that neither inherits the other's memory:
//   search_bench              a5, d6 and f2 with one tour, side by side
//   search_bench --signature  a short workload whose step counts must never change
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "search/board.h"
#include "support/literal_search.h"
#include "search/parallel_search.h"
#include "search/search.h"

struct measured {
    double steps;
    double seconds;
    long peak_kib;
};

static void count_tour() { ++solutions; }

static measured run_in_child(void (*search)(int), const char* start, int wanted)
{
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        tour_found = count_tour;
        init_course(start[0] - 96, start[1] - 48);
        begin_search();
        solutions_wanted = wanted;
        const auto begin = std::chrono::steady_clock::now();
        search(1);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const measured result{steps, took.count(), usage.ru_maxrss};
        (void)!write(channel[1], &result, sizeof result);
        _exit(0);
    }
    close(channel[1]);
    measured result{};
    (void)!read(channel[0], &result, sizeof result);
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

static int compare_speed()
{
    std::printf("%-6s %14s %14s %10s %14s %10s %7s %9s\n", "field", "steps", "plain calls/s", "plain s",
                "fast calls/s", "fast s", "ratio", "fast MiB");
    for (const char* start : {"a5", "d6", "f2"}) {
        const measured plain = run_in_child(literal_knight_move, start, 1);
        const measured fast = run_in_child(knight_move, start, 1);
        const double calls = fast.steps / 2;  // every call counts two steps
        std::printf("%-6s %14.0f %14.4g %10.3f %14.4g %10.3f %6.2fx %9.1f%s\n", start, fast.steps,
                    calls / plain.seconds, plain.seconds, calls / fast.seconds, fast.seconds,
                    plain.seconds / fast.seconds, fast.peak_kib / 1024.0,
                    plain.steps == fast.steps ? "" : "  STEPS DIFFER");
        std::fflush(stdout);
    }
    return 0;
}

// Step counts of the plain recursion; any change to the search that is meant
// to keep its behaviour keeps them.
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

// One field with the fast search alone: search_bench --field f2 1 [threads]
static int time_field(const char* start, int wanted, int threads)
{
    set_search_threads(threads);
    const measured fast = run_in_child(knight_move, start, wanted);
    std::printf("%s with %d, %d threads: %.0f steps, %.3f s, %.1f MiB\n", start, wanted, search_threads(), fast.steps,
                fast.seconds, fast.peak_kib / 1024.0);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--signature") == 0) return check_signature();
    if (argc > 3 && std::strcmp(argv[1], "--field") == 0)
    {
        if (argc > 5) set_split_depth(std::atoi(argv[5]));
        return time_field(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    }
    return compare_speed();
}
