// Times the exact counter, one count per child process so that each peak
// resident memory is its own:
//   frontier_count_bench whole   whole trees from a2, b5, d5 (all threads), b1 and g6 against a2, a2 in 512 MiB,
//                                a2 and b5 on 4 threads, a2 on 1 (run the whole bench under taskset -c 0-3 for 4 cores)
//   frontier_count_bench a2      a2's whole tree on all threads alone
//   frontier_count_bench tours   the tours of the 25 start fields of the tour colour, checked against the total
//   frontier_count_bench board   every field's tours as knight7 --count counts them, each symmetry class once,
//                                and the 25 tour fields counted one by one (the tours mode) beside it
//   frontier_count_bench courses FIELD...  the whole trees of the fields named, of either colour (e3 d4 a2);
//                                a figure such as 512 before them sets the counter's budget in MiB
//   frontier_count_bench states  states of 25 to 45 free fields, one thread each: the exact counter against the
//   memoised walk

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "child_process.h"
#include "frontier_count/board_tours.h"
#include "frontier_count/frontier_count.h"
#include "memo_count/memo_count.h"
#include "memo_count/memo_table.h"
#include "support/random_course.h"

struct measured {
    std::uint64_t count;
    double seconds;
    long peak_kib;
    int parts;
};

static constexpr std::uint64_t ALL = (std::uint64_t{1} << 49) - 1;
static constexpr std::size_t GIB = std::size_t{1} << 30;

static int at(const char* name) { return (name[0] - 'a') * 7 + (name[1] - '1'); }

static std::uint64_t reference_courses(int field, std::uint64_t free);

enum count_kind { COURSES, COURSES_ALONE, TOURS, REFERENCE };

static measured run_in_child(count_kind kind, int field, std::uint64_t free, int threads, std::size_t budget)
{
    return in_child_process<measured>([&] {
        frontier_count_threads = threads;
        if (budget) frontier_count_budget = budget;
        const auto begin = std::chrono::steady_clock::now();
        const std::uint64_t count = kind == COURSES ? frontier_count_courses(field, free)
                                    : kind == COURSES_ALONE
                                        ? frontier_count_courses(field, free, count_manner::caller_alone)
                                    : kind == TOURS ? frontier_count_tours(field, free)
                                                    : reference_courses(field, free);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        return measured{count, took.count(), 0, frontier_count_parts_made};
    });
}

static void print_row(const char* what, const measured& m)
{
    std::printf("%-28s %20llu %10.2f %10.1f %6d\n", what, static_cast<unsigned long long>(m.count), m.seconds,
                m.peak_kib / 1024.0, m.parts);
    std::fflush(stdout);
}

// The whole trees of start fields without a tour. a2's count is known
// (2,941,611,896,390,509 courses, its run's steps twice that); b1 and g6
// are a2 mirrored and turned, so they must agree with it.
static int whole_trees(bool quick)
{
    const int cores = frontier_count_threads;
    std::printf("%-28s %20s %10s %10s %6s\n", "whole tree (courses)", "count", "seconds", "peak MiB", "cuts");
    char label[64];
    const auto free_of = [](const char* start) { return ALL & ~(std::uint64_t{1} << at(start)); };
    std::snprintf(label, sizeof label, "a2, %d threads", cores);
    const measured a2 = run_in_child(COURSES, at("a2"), free_of("a2"), cores, 0);
    print_row(label, a2);
    if (quick) return 0;
    bool symmetric = true;
    for (const char* start : {"b5", "d5", "b1", "g6"}) {
        std::snprintf(label, sizeof label, "%s, %d threads", start, cores);
        const measured m = run_in_child(COURSES, at(start), free_of(start), cores, 0);
        print_row(label, m);
        if (start[0] == 'b' && start[1] == '1') symmetric = symmetric && m.count == a2.count;
        if (start[0] == 'g') symmetric = symmetric && m.count == a2.count;
    }
    std::printf("b1 and g6 %s a2\n", symmetric ? "give the same count as" : "DIFFER FROM");
    std::snprintf(label, sizeof label, "a2, %d threads, 512 MiB", cores);
    print_row(label, run_in_child(COURSES, at("a2"), free_of("a2"), cores, GIB / 2));
    print_row("a2, 4 threads", run_in_child(COURSES, at("a2"), free_of("a2"), 4, 0));
    print_row("b5, 4 threads", run_in_child(COURSES, at("b5"), free_of("b5"), 4, 0));
    print_row("a2, 1 thread", run_in_child(COURSES, at("a2"), free_of("a2"), 1, 0));
    return symmetric ? 0 : 1;
}

static int tours()
{
    constexpr std::uint64_t PUBLISHED = 165575218320ULL;  // directed open knight's tours of 7x7
    std::uint64_t total = 0;
    double seconds = 0;
    long peak = 0;
    std::printf("%-6s %16s %10s %10s\n", "field", "tours", "seconds", "peak MiB");
    for (int field = 0; field < 49; ++field) {
        if ((field / 7 + field % 7) % 2) continue;
        const measured m = run_in_child(TOURS, field, ALL & ~(std::uint64_t{1} << field), frontier_count_threads, 0);
        std::printf("%c%d     %16llu %10.2f %10.1f\n", 'a' + field / 7, field % 7 + 1,
                    static_cast<unsigned long long>(m.count), m.seconds, m.peak_kib / 1024.0);
        std::fflush(stdout);
        total += m.count;
        seconds += m.seconds;
        peak = std::max(peak, m.peak_kib);
    }
    const bool right = total == PUBLISHED;
    std::printf("sum    %16llu %10.2f %10.1f  %s\n", static_cast<unsigned long long>(total), seconds, peak / 1024.0,
                right ? "= the published number" : "DIFFERS FROM THE PUBLISHED 165575218320");
    return right ? 0 : 1;
}

// Whole trees of any start fields, side by side: a field of the tour colour
// has about as many courses as one without.
static int named_trees(int count, char** names)
{
    std::printf("%-28s %20s %10s %10s %6s\n", "whole tree (courses)", "count", "seconds", "peak MiB", "cuts");
    std::size_t budget = 0;
    for (int i = 0; i < count; ++i) {
        if (names[i][0] >= '0' && names[i][0] <= '9') {
            budget = static_cast<std::size_t>(std::atol(names[i])) << 20;
            continue;
        }
        const int field = at(names[i]);
        char label[64];
        if (budget)
            std::snprintf(label, sizeof label, "%s, %d threads, %zu MiB", names[i], frontier_count_threads,
                          budget >> 20);
        else std::snprintf(label, sizeof label, "%s, %d threads", names[i], frontier_count_threads);
        print_row(label,
                  run_in_child(COURSES, field, ALL & ~(std::uint64_t{1} << field), frontier_count_threads, budget));
    }
    return 0;
}

static int tours();

static int board()
{
    constexpr std::uint64_t PUBLISHED = 165575218320ULL;
    const measured m = in_child_process<measured>([] {
        const auto begin = std::chrono::steady_clock::now();
        board_tour_counts tours{};
        const bool counted = count_board_tours(tours);
        std::uint64_t total = 0;
        for (const std::uint64_t t : tours) total += t;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        return measured{counted ? total : 0, took.count(), 0, 0};
    });
    std::printf("%-6s %16llu %10.2f %10.1f  each class once, %s\n", "board", static_cast<unsigned long long>(m.count),
                m.seconds, m.peak_kib / 1024.0,
                m.count == PUBLISHED ? "= the published number" : "DIFFERS FROM THE PUBLISHED 165575218320");
    std::fflush(stdout);
    const int every_field = tours();
    return m.count == PUBLISHED ? every_field : 1;
}

static int states()
{
    constexpr int PER_SIZE = 5;
    constexpr double REFERENCE_LIMIT = 60;  // seconds per size past which the walk is not run again
    std::mt19937 random(2024);
    bool reference_too_slow = false;
    std::printf("%-4s %14s %12s %10s %12s %10s %8s\n", "k", "mean courses", "exact s", "exact MiB", "memo s",
                "memo MiB", "ratio");
    for (int k = 25; k <= 45; k += 2) {
        double exact_s = 0, memo_s = 0, courses = 0;
        long exact_kib = 0, memo_kib = 0;
        bool same = true;
        for (int i = 0; i < PER_SIZE; ++i) {
            const course_end state = random_cut_course(random, k);
            const int field = state.field;
            const std::uint64_t free = state.free;
            const measured exact = run_in_child(COURSES_ALONE, field, free, 1, 0);
            exact_s += exact.seconds;
            exact_kib = std::max(exact_kib, exact.peak_kib);
            courses += static_cast<double>(exact.count);
            if (!reference_too_slow) {
                const measured memo = run_in_child(REFERENCE, field, free, 1, 0);
                memo_s += memo.seconds;
                memo_kib = std::max(memo_kib, memo.peak_kib);
                same = same && memo.count == exact.count;
            }
        }
        if (reference_too_slow)
            std::printf("%-4d %14.4g %12.4f %10.1f %12s %10s %8s\n", k, courses / PER_SIZE, exact_s / PER_SIZE,
                        exact_kib / 1024.0, "-", "-", "-");
        else
            std::printf("%-4d %14.4g %12.4f %10.1f %12.4f %10.1f %7.2fx%s\n", k, courses / PER_SIZE, exact_s / PER_SIZE,
                        exact_kib / 1024.0, memo_s / PER_SIZE, memo_kib / 1024.0, memo_s / exact_s,
                        same ? "" : "  COUNTS DIFFER");
        std::fflush(stdout);
        reference_too_slow = reference_too_slow || memo_s > REFERENCE_LIMIT;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "whole";
    if (std::strcmp(what, "tours") == 0) return tours();
    if (std::strcmp(what, "states") == 0) return states();
    if (std::strcmp(what, "board") == 0) return board();
    if (std::strcmp(what, "courses") == 0) return named_trees(argc - 2, argv + 2);
    if (std::strcmp(what, "whole") == 0) return whole_trees(false);
    if (std::strcmp(what, "a2") == 0) return whole_trees(true);
    std::fprintf(stderr, "usage: frontier_count_bench [whole|a2|tours|board|states|courses FIELD...]\n");
    return 1;
}

// The search's memoised count of a subtree without a tour: the one to beat.
static std::uint64_t reference_courses(int field, std::uint64_t free)
{
    prepare_memo_table();
    return memo_count_courses(field, free);
}
