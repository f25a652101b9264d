// Times the exact counter, one count per child process so that each peak
// resident memory is its own:
//   path_count_bench whole   whole trees from a2 (15 threads, 1 thread, 1 GiB), d5 and a4
//   path_count_bench tours   the tours of the 25 start fields of the tour colour, checked against the total
//   path_count_bench states  states of 25 to 45 free fields: the exact counter against the memoised walk
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "search/path_count.h"
#include "search/path_count_plan.h"

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable, without
// pointers or strings.
struct measured {
    std::uint64_t count;
    double seconds;
    long peak_kib;
    int parts;
};

// One bit per field of the 7x7 board, bits 0 to 48.
static constexpr std::uint64_t ALL = (std::uint64_t{1} << 49) - 1;
static constexpr std::size_t GIB = std::size_t{1} << 30;

// Expects a letter a to g and a digit 1 to 7: "a2" gives 0 * 7 + 1 = 1, "d5" gives 3 * 7 + 4 = 25.
static int at(const char* name) { return (name[0] - 'a') * 7 + (name[1] - '1'); }

static std::uint64_t reference_courses(int field, std::uint64_t free);

enum count_kind { COURSES, TOURS, REFERENCE };

// The settings are changed after the fork, in the child's copy of the globals, so the parent's
// values stay as they were for the next count. A budget of 0 leaves the counter's own budget in
// place.
static measured run_in_child(count_kind kind, int field, std::uint64_t free, int threads, std::size_t budget)
{
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        path_count_threads = threads;
        if (budget) path_count_memory_budget = budget;
        const auto begin = std::chrono::steady_clock::now();
        const std::uint64_t count = kind == COURSES ? count_courses_exact(field, free)
                                    : kind == TOURS ? count_tours_exact(field, free)
                                                    : reference_courses(field, free);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const measured result{count, took.count(), usage.ru_maxrss, path_count_parts_made};
        (void)!write(channel[1], &result, sizeof result);
        // Unlike exit, this does not flush the stdio buffer copied from the parent, which would
        // print pending rows a second time.
        _exit(0);
    }
    // With the parent's write end closed, the read below meets end of file if the child dies
    // without writing, and the result stays all zeros.
    close(channel[1]);
    measured result{};
    (void)!read(channel[0], &result, sizeof result);
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

static void print_row(const char* what, const measured& m)
{
    std::printf("%-28s %20llu %10.2f %10.1f %6d\n", what, static_cast<unsigned long long>(m.count), m.seconds,
                m.peak_kib / 1024.0, m.parts);
    std::fflush(stdout);
}

static int whole_trees()
{
    // Still the starting value at each call, since only children assign it.
    const int cores = path_count_threads;
    std::printf("%-28s %20s %10s %10s %6s\n", "whole tree (courses)", "count", "seconds", "peak MiB", "parts");
    char label[64];
    for (const char* start : {"a2", "d5", "a4"}) {
        std::snprintf(label, sizeof label, "%s, %d threads", start, cores);
        print_row(label, run_in_child(COURSES, at(start), ALL & ~(std::uint64_t{1} << at(start)), cores, 0));
    }
    const std::uint64_t a2_free = ALL & ~(std::uint64_t{1} << at("a2"));
    std::snprintf(label, sizeof label, "a2, %d threads, 1 GiB", cores);
    print_row(label, run_in_child(COURSES, at("a2"), a2_free, cores, GIB));
    print_row("a2, 1 thread", run_in_child(COURSES, at("a2"), a2_free, 1, 0));
    return 0;
}

static int tours()
{
    constexpr std::uint64_t PUBLISHED = 165575218320ULL;  // directed open knight's tours of 7x7
    std::uint64_t total = 0;
    double seconds = 0;
    long peak = 0;
    std::printf("%-6s %16s %10s %10s\n", "field", "tours", "seconds", "peak MiB");
    for (int field = 0; field < 49; ++field) {
        // Colours alternate along a course, so a tour of 49 fields must start on the colour that
        // has 25. That is the colour of a1 (0 + 0, even); a2 (0 + 1, odd) is skipped.
        if ((field / 7 + field % 7) % 2) continue;
        const measured m = run_in_child(TOURS, field, ALL & ~(std::uint64_t{1} << field), path_count_threads, 0);
        std::printf("%c%d     %16llu %10.2f %10.1f\n", 'a' + field / 7, field % 7 + 1,
                    static_cast<unsigned long long>(m.count), m.seconds, m.peak_kib / 1024.0);
        std::fflush(stdout);
        total += m.count;
        seconds += m.seconds;
        // The children run one after another, so their times add up while the peak is the largest
        // single one.
        peak = std::max(peak, m.peak_kib);
    }
    const bool right = total == PUBLISHED;
    std::printf("sum    %16llu %10.2f %10.1f  %s\n", static_cast<unsigned long long>(total), seconds, peak / 1024.0,
                right ? "= the published number" : "DIFFERS FROM THE PUBLISHED 165575218320");
    return right ? 0 : 1;
}

// A random course leaving `left` fields free, the knight on its last field;
// moves go at random among the fields with fewest onward moves, so that
// courses get long.
static bool random_state(std::mt19937& random, int left, int& field, std::uint64_t& free)
{
    field = static_cast<int>(random() % 49);
    free = ALL & ~(std::uint64_t{1} << field);
    while (std::popcount(free) > left) {
        int choice = -1, fewest = 99;
        for (std::uint64_t n = KNIGHT_TARGETS[field] & free; n; n &= n - 1) {
            const int target = std::countr_zero(n);
            // The random part, 0 to 5, is wider than the step of 4 between onward counts. A field
            // with 3 onward moves can score 12 and beat one with 2 that scores 13, but one with 4
            // scores at least 16 and cannot.
            const int onward = std::popcount(KNIGHT_TARGETS[target] & free) * 4 + static_cast<int>(random() % 6);
            if (onward < fewest) fewest = onward, choice = target;
        }
        // A dead end before enough fields are used: field and free are left half-way, and the
        // caller starts again with fresh random numbers.
        if (choice < 0) return false;
        field = choice;
        free &= ~(std::uint64_t{1} << field);
    }
    return true;
}

static int states()
{
    constexpr int PER_SIZE = 5;
    constexpr double REFERENCE_LIMIT = 60;  // seconds per size past which the walk is not run again
    // The fixed seed gives the same states in each run. They are drawn whether or not the walk
    // still runs, so timings do not change them.
    std::mt19937 random(2024);
    bool reference_too_slow = false;
    std::printf("%-4s %14s %12s %10s %12s %10s %8s\n", "k", "mean courses", "exact s", "exact MiB", "memo s",
                "memo MiB", "ratio");
    for (int k = 25; k <= 45; k += 2) {
        double exact_s = 0, memo_s = 0, courses = 0;
        long exact_kib = 0, memo_kib = 0;
        bool same = true;
        for (int i = 0; i < PER_SIZE; ++i) {
            int field;
            std::uint64_t free;
            while (!random_state(random, k, field, free)) {
            }
            // The exact counter gets all its threads and the walk below one, so the ratio compares
            // elapsed time, not work per thread.
            const measured exact = run_in_child(COURSES, field, free, path_count_threads, 0);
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
        // memo_s is the sum over this size's states, and it stays 0 once the walk is dropped, so
        // the flag has to carry itself on to the larger sizes.
        reference_too_slow = reference_too_slow || memo_s > REFERENCE_LIMIT;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "whole";
    if (std::strcmp(what, "tours") == 0) return tours();
    if (std::strcmp(what, "states") == 0) return states();
    if (std::strcmp(what, "whole") == 0) return whole_trees();
    std::fprintf(stderr, "usage: path_count_bench [whole|tours|states]\n");
    return 1;
}

// ---- The search's memoised count of a subtree without a tour, as it stands
// in the search, copied here as the reference to beat.

using field_set = std::uint64_t;

static field_set bit_of(int index) { return field_set{1} << index; }

// Flood fill by knight moves, a whole frontier at a time. It stops as soon as every field of
// enough is reached, so the result is a complete connected part only if the frontier ran out first
// or enough was the whole region.
static field_set connected_fields(field_set start, field_set region, field_set enough)
{
    field_set reached = start, frontier = start;
    while (frontier && (reached & enough) != enough) {
        field_set next = 0;
        for (field_set f = frontier; f; f &= f - 1) next |= KNIGHT_TARGETS[std::countr_zero(f)];
        frontier = next & region & ~reached;
        reached |= frontier;
    }
    return reached;
}

// The key holds the part in bits 0 to 48 and field + 1 above them, so no real key is 0 and a
// zeroed entry matches nothing.
struct memo_entry {
    field_set key;
    std::uint64_t count;
};

static constexpr int MEMO_BITS = 21;
static constexpr int MEMO_MIN_PART = 9;
// Buckets of two entries, 2^22 entries of 16 bytes or 64 MiB in all. Only children running the
// walk touch it, so each walk starts with an empty table.
static memo_entry memo[std::size_t{2} << MEMO_BITS];

// The top 21 bits of the product choose the bucket; doubling gives the index of its first entry.
static memo_entry* memo_bucket(field_set key) { return &memo[((key * 0x9E3779B97F4A7C15ULL) >> (64 - MEMO_BITS)) * 2]; }

// Plain recursion without the table. The count includes the course that stops on field: with x
// next to field and only y beyond x, it is 1 + (1 + 1) = 3.
static std::uint64_t count_small(int field, field_set region)
{
    std::uint64_t count = 1;
    for (field_set next = KNIGHT_TARGETS[field] & region; next; next &= next - 1) {
        const int target = std::countr_zero(next);
        const field_set rest = region & ~bit_of(target);
        count += (KNIGHT_TARGETS[target] & rest) ? count_small(target, rest) : 1;
    }
    return count;
}

static std::uint64_t count_children(int field, field_set part);

// The courses beyond the field's own through each connected part next to it.
static std::uint64_t count_parts(int field, field_set free, bool all_reachable)
{
    std::uint64_t count = 0;
    field_set next = KNIGHT_TARGETS[field] & free;
    // A knight that enters one part cannot cross to another, so the parts' counts add up. Each
    // round takes the part of the lowest remaining neighbour and removes it from both sets.
    while (next) {
        field_set part;
        if (all_reachable) {
            // Here each free field is known to connect to some neighbour of field. If one fill
            // reaches all the neighbours, the part is therefore everything free, even though the
            // fill stopped early; otherwise it ran out and reached is the complete part.
            const field_set reached = connected_fields(next & -next, free, next);
            part = (reached & next) == next ? free : reached;
        } else {
            part = connected_fields(next & -next, free, free);
        }
        next &= ~part;
        free &= ~part;
        if (std::popcount(part) < MEMO_MIN_PART) {
            // The course that stops on field is in each part's count, so it is taken off here and
            // at the table hits below; the callers add it once.
            count += count_small(field, part) - 1;
            continue;
        }
        // Keyed by the part alone, not by all free fields, so positions that differ only elsewhere
        // share an entry.
        const field_set key = part | (field_set(field + 1) << 49);
        memo_entry* bucket = memo_bucket(key);
        if (bucket[0].key == key) count += bucket[0].count - 1;
        else if (bucket[1].key == key) count += bucket[1].count - 1;
        else {
            const std::uint64_t c = count_children(field, part);
            // Chosen after the recursion, which may itself have written to this bucket. The
            // smaller count gives way, so an empty entry, with count 0, is filled first.
            memo_entry& replaced = bucket[0].count <= bucket[1].count ? bucket[0] : bucket[1];
            replaced = {key, c};
            count += c - 1;
        }
    }
    return count;
}

static std::uint64_t count_children(int field, field_set part)
{
    std::uint64_t count = 1;
    for (field_set next = KNIGHT_TARGETS[field] & part; next; next &= next - 1) {
        const int target = std::countr_zero(next);
        const field_set rest = part & ~bit_of(target);
        ++count;
        // part is connected, so once target is taken out each remaining piece still touches
        // target, which is what passing true promises. The course stopping on target was counted
        // just above.
        if (KNIGHT_TARGETS[target] & rest) count += count_parts(target, rest, true);
    }
    return count;
}

// Passes false because a cut course can leave free fields that the knight cannot reach; the 1 is
// the course that makes no further move.
static std::uint64_t reference_courses(int field, std::uint64_t free) { return 1 + count_parts(field, free, false); }
