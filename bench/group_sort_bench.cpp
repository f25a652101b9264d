// Times the sort of a range of records by group in place, with each
// record's group worked out once into tags and without (the way taken when
// there is no room for the tags), side by side on the same records with
// the plain sort that works each group out from the slots at every look. Keys
// are a2's real layer mix only in their spread over the classes: codes are
// drawn 0 (free) half the time, 1 a quarter, a partner's code the rest.
// Times are the thread's processor time, the median of the rounds.
//   group_sort_bench [records] [rounds]   (default 2000000 and 5)

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "frontier_count/frontier_memory.h"
#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_run.h"
#include "frontier_count/frontier_tasks.h"

static double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

static std::vector<narrow_entry> records_of(std::size_t n)
{
    std::mt19937_64 random(20270102);
    std::vector<narrow_entry> records(n);
    for (std::size_t j = 0; j < n; ++j) {
        record_key key = 0;
        for (int slot = 0; slot < 14; ++slot) {
            const unsigned draw = random() % 4;
            const record_key code = draw < 2 ? 0 : draw == 2 ? 1 : 2 + random() % 14;
            key |= code << (4 * slot);
        }
        records[j] = {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32), 1};
    }
    return records;
}

static unsigned plain_group(const narrow_entry& e, const group_split& g)
{
    return record_group(static_cast<record_key>(e.key_high) << 32 | e.key_low, g.slots, g.slot_count);
}

// The plain sort: a pass to count, a pass to swap, the group from the
// slots at every look.
static void plain_sort(narrow_entry* a, std::size_t n, const group_split& g)
{
    std::vector<std::size_t> place(g.groups, 0), end(g.groups);
    for (std::size_t i = 0; i < n; ++i) ++place[plain_group(a[i], g)];
    std::size_t at = 0;
    for (unsigned k = 0; k < g.groups; ++k) {
        const std::size_t size = place[k];
        place[k] = at;
        end[k] = at += size;
    }
    for (unsigned k = 0; k < g.groups; ++k)
        while (place[k] < end[k]) {
            const unsigned h = plain_group(a[place[k]], g);
            if (h == k) ++place[k];
            else std::swap(a[place[k]], a[place[h]++]);
        }
}

enum class way { tagged, untagged, plain };

// The median processor time of sorting copies of `records` one way.
static double time_sort(const std::vector<narrow_entry>& records, const group_split& g, way how, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        std::vector<narrow_entry> a = records;
        group_sort_scratch scratch;
        scratch.tagged = how == way::tagged;
        counted_vector<std::size_t> sizes(g.groups, 0);
        const double begin = cpu_seconds();
        if (how == way::plain) plain_sort(a.data(), a.size(), g);
        else sort_by_group(a.data(), a.size(), g, sizes, scratch);
        times.push_back(cpu_seconds() - begin);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    count_run run;
    run.memory.budget = std::int64_t{1} << 34;
    container_memory() = &run.memory;
    const std::vector<narrow_entry> records = records_of(n);
    std::printf("%zu records, %d rounds; ns a record\n", n, rounds);
    std::printf("slots  groups  tagged  untagged  plain  plain/tagged\n");
    const double per = 1e9 / static_cast<double>(n);
    for (int slots = 1; slots <= MOST_GROUP_SLOTS; slots += 2) {
        const group_split g = split_on(0b10110100110010u | 0b1000000000001u, slots, std::size_t{1} << 40);
        const double tagged = time_sort(records, g, way::tagged, rounds);
        const double untagged = time_sort(records, g, way::untagged, rounds);
        const double plain = time_sort(records, g, way::plain, rounds);
        std::printf("%5d  %6u  %6.2f  %8.2f  %5.2f  %12.2f\n", g.slot_count, g.groups, per * tagged, per * untagged,
                    per * plain, plain / tagged);
    }
    container_memory() = nullptr;
}
