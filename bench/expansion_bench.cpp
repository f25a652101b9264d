// Times the frontier counter's expansion of records through one step alone,
// the fast one, the cached one and the plain one side by side, on real records of a2's
// whole tree: each layer is a random cut of the layer the plain expansion
// makes from the one before. Times are the thread's processor time, the
// median of the rounds; the total by the model's layer sizes weighs each
// step as the whole count does. The cache starts each layer empty, as a
// task's layer does.
//   expansion_bench [records per layer] [rounds]   (default 2000000 and 5)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontier_count/frontier_order.h"
#include "frontier_count/frontier_record.h"
#include "frontier_count/frontier_transition.h"
#include "support/plain_expansion.h"

using expansion = int (*)(const count_plan&, int, bool, record_key, record_key*, int&);

struct timed {
    double seconds;
    std::uint64_t outputs;
    std::uint64_t completed;
    std::uint64_t sum;  // of the keys out, so that both must have made the same
};

// The thread's processor time: the machine is shared, and a thread that
// waits for a core is not charged for it.
static double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

static timed time_layer(expansion expand, const count_plan& plan, int s, const std::vector<record_key>& layer)
{
    record_key out[MOST_OUTPUTS];
    timed t{0, 0, 0, 0};
    const double begin = cpu_seconds();
    for (const record_key key : layer) {
        int completed = 0;
        const int n = expand(plan, s, false, key, out, completed);
        t.outputs += static_cast<std::uint64_t>(n);
        t.completed += static_cast<std::uint64_t>(completed);
        for (int i = 0; i < n; ++i) t.sum += out[i] * 0x9E3779B97F4A7C15ULL;
    }
    t.seconds = cpu_seconds() - begin;
    return t;
}

// Through the thread's transition cache, emptied first; nullptr without one.
static transition_cache* layer_cache = nullptr;

static int cached_expand(const count_plan&, int, bool, record_key key, record_key* out, int& completed)
{
    return expand_cached(*layer_cache, key, out, completed);
}

static timed time_cached_layer(const count_plan& plan, int s, const std::vector<record_key>& layer)
{
    layer_cache = transitions_for(plan, s);
    if (!layer_cache) return time_layer(expand_record, plan, s, layer);
    return time_layer(cached_expand, plan, s, layer);
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    const std::size_t most = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    count_plan plan{};
    const int a2 = 1;
    if (!make_plan(plan, a2, (std::uint64_t{1} << 49) - 1, 0)) return 1;
    // The steps of the widest layers: those the model puts at 1e7 records and more.
    int last = 0;
    for (int s = 0; s < plan.steps; ++s)
        if (plan.estimate[s] >= 1e7) last = s;
    const auto layers = sampled_layers(plan, false, last, most, 7);
    std::vector<int> steps;
    for (int s = 0; s <= last; ++s)
        if (plan.estimate[s] >= 1e7) steps.push_back(s);
    // Round by round over all the steps, the two in turns, so that a busy
    // spell of the machine falls on both and on several steps.
    std::vector<std::vector<double>> plain_s(steps.size()), fast_s(steps.size()), cached_s(steps.size());
    std::vector<timed> plain(steps.size()), fast(steps.size()), cached(steps.size());
    std::vector<double> hit_share(steps.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::vector<record_key>& layer = layers[steps[i]];
            if (r % 2) fast[i] = time_layer(expand_record, plan, steps[i], layer);
            const transition_figures before = thread_transition_figures();
            cached[i] = time_cached_layer(plan, steps[i], layer);
            const transition_figures seen = thread_transition_figures();
            hit_share[i] = static_cast<double>(seen.hits - before.hits) /
                           static_cast<double>(std::max<std::size_t>(layer.size(), 1));
            plain[i] = time_layer(plain_expand_record, plan, steps[i], layer);
            if (r % 2 == 0) fast[i] = time_layer(expand_record, plan, steps[i], layer);
            plain_s[i].push_back(plain[i].seconds);
            fast_s[i].push_back(fast[i].seconds);
            cached_s[i].push_back(cached[i].seconds);
        }
    std::printf("%4s %9s %5s %5s %6s %8s %12s %12s %13s %6s %7s\n", "step", "records", "back", "leave", "moves",
                "out/rec", "plain ns/out", "fast ns/out", "cached ns/out", "hits", "ratio");
    // The seconds the real layers would take, by the model's sizes.
    double plain_total = 0, fast_total = 0, cached_total = 0;
    double plain_sum = 0, fast_sum = 0, cached_sum = 0, outputs = 0;
    bool same = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int s = steps[i];
        const std::vector<record_key>& layer = layers[s];
        for (const timed& t : {fast[i], cached[i]})
            same = same && plain[i].outputs == t.outputs && plain[i].completed == t.completed && plain[i].sum == t.sum;
        const double outs = static_cast<double>(plain[i].outputs);
        const double p = median(plain_s[i]), f = median(fast_s[i]), c = median(cached_s[i]);
        const double scale = plan.estimate[s] / static_cast<double>(layer.size());
        plain_total += p * scale;
        fast_total += f * scale;
        cached_total += c * scale;
        plain_sum += p;
        fast_sum += f;
        cached_sum += c;
        outputs += outs;
        std::printf("%4d %9zu %5d %5d %6s %8.2f %12.2f %12.2f %13.2f %5.1f%% %6.2fx\n", s, layer.size(),
                    plan.step[s].back_count, plan.step[s].leave_count, plan.step[s].relocates ? "yes" : "no",
                    outs / static_cast<double>(layer.size()), p * 1e9 / outs, f * 1e9 / outs, c * 1e9 / outs,
                    100 * hit_share[i], f / c);
    }
    std::printf("all these layers: plain %.2f ns/out, fast %.2f ns/out, cached %.2f ns/out; cached %.2fx fast\n",
                plain_sum * 1e9 / outputs, fast_sum * 1e9 / outputs, cached_sum * 1e9 / outputs, fast_sum / cached_sum);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "layers at the model's sizes: plain %.2f s, fast %.2f s, cached %.2f s (%.2fx fast); cache %.0f KiB; "
        "peak %.1f MiB%s\n",
        plain_total, fast_total, cached_total, fast_total / cached_total,
        static_cast<double>(transition_cache_bytes()) / 1024.0, usage.ru_maxrss / 1024.0,
        same ? "" : "; THE RECORDS OUT DIFFER");
    return same ? 0 : 1;
}
