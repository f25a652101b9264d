// The cache of step transitions: per thread, entries that find a shape's
// words in a ring, written in turn, so that the oldest shapes go first and
// nothing is ever freed one by one.
#include "frontier_count/frontier_transition.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <utility>

#include "platform/thread_end.h"
#include "tuning/tuning.h"

static constexpr unsigned PARTNER = 2;  // code 2 + j: partner in slot j
static constexpr std::uint64_t NIBBLE_HIGH_BITS = 0x8888888888888888ULL;
static constexpr std::uint64_t NIBBLE_LOW_BITS = 0x7777777777777777ULL;
static constexpr std::uint64_t NIBBLE_PAST_ONE = 0xEEEEEEEEEEEEEEEEULL;  // bits that make a code 2 or more
// A shape keeps outputs with at most this many partners outside (a byte of
// a word each names where each one's new partner is).
static constexpr int MOST_OUTSIDE = 8;
// The variant sits above the stored slots' nibbles: ends gone outside
// (two bits), a piece outside (one bit). An empty entry's tag has the top
// bit, which no shape has.
static constexpr int VARIANT_SHIFT = 4 * STORED_SLOTS;
static constexpr std::uint64_t EMPTY_TAG = ~std::uint64_t{0};

// Nibble i holds 2 + i, the code of slot i as an end gone.
static constexpr std::uint64_t END_GONE_CODES = [] {
    std::uint64_t codes = 0xFFULL << (4 * STORED_SLOTS);
    for (int i = 0; i < STORED_SLOTS; ++i) codes |= std::uint64_t(PARTNER + i) << (4 * i);
    return codes;
}();

// 32-bit builds read and write the codes in halves of 8 slots, where a
// 64-bit shift by a variable takes several instructions and a 32-bit one
// takes one; in 64-bit builds the halves cost about 40 % more.
static inline std::uint32_t low_half(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
static inline std::uint32_t high_half(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
static inline std::uint64_t joined(const std::uint32_t* half) { return std::uint64_t{half[1]} << 32 | half[0]; }

struct shape_entry {
    std::uint64_t tag;       // the shape with its variant
    std::uint32_t at;        // its first word in the ring, counted from the ring's start
    std::uint8_t outputs;    // patterns, then as many words naming the partners outside
    std::uint8_t completed;  // courses it completes
    std::uint8_t outside;    // partners outside the touched slots
    std::uint8_t stamp;      // of the step it was made for
};

// New partners of a partner outside are named 0 .. 13 for a stored slot,
// STORED_SLOTS + k for the k-th partner outside (itself: an end gone).
static constexpr int PARTNER_NAMES = STORED_SLOTS + MOST_OUTSIDE;

struct transition_cache {
    const count_plan* plan;
    int step;
    plan_step held;  // the step whose shapes the entries of this stamp hold
    std::uint8_t stamp;
    int touched_count;  // the step's touched slots in use before it, in order, as shifts to their nibbles
    unsigned touched_at[STORED_SLOTS];
    std::uint32_t inside_codes;     // bit c set where code c names a touched slot
    std::uint64_t touched_nibbles;  // their nibbles
    std::uint64_t set_nibbles;      // nibbles an output may set: touched, or free before the step
    unsigned mark;                  // the code that marks a partner outside in a shape
    int shape_shift;                // 32 less the bits of the entries in use
    std::uint32_t words;            // words of the ring in use
    std::uint32_t head;             // the next word written, counted from the ring's start
    transition_figures figures;
    // This layer's records so far, found and missed; past too many misses
    // the step does not fit, and the rest of the layer is expanded alone.
    std::uint32_t layer_hits, layer_misses;
    bool passing;
    // The code that names each partner, and the nibble of a stored slot (0
    // for a partner outside, whose own code its own name sets); the names
    // past the stored slots are filled in for each record, with one more as
    // scratch.
    std::uint32_t code_of[PARTNER_NAMES + 1];
    std::uint64_t unit_of[PARTNER_NAMES];
    std::uint32_t half_unit_of[2][PARTNER_NAMES];  // the same in the low half and in the high one
    bool halves;                                   // the codes taken in halves
    shape_entry entry[TRANSITION_SHAPES];
    std::uint64_t ring[TRANSITION_WORDS];
};

// The bounds of every thread's cache, as the tests set them.
static std::atomic<std::uint32_t> shapes_bound{TRANSITION_SHAPES};
static std::atomic<std::uint32_t> words_bound{TRANSITION_WORDS};

std::uint64_t transition_cache_bytes() { return sizeof(transition_cache); }

static void clear_entries(transition_cache& c)
{
    for (shape_entry& e : c.entry) e = {EMPTY_TAG, 0, 0, 0, 0, 0};
    c.stamp = 1;
    c.head = 0;
}

static std::atomic<bool> halves_wanted{sizeof(std::size_t) < 8};

static void cache_start(transition_cache& c)
{
    c.plan = nullptr;
    c.step = -1;
    c.held = {};
    c.held.slot = -2;  // no step's
    c.shape_shift = 32 - std::countr_zero(TRANSITION_SHAPES);
    c.words = TRANSITION_WORDS;
    c.figures = {};
    for (int i = 0; i < STORED_SLOTS; ++i) {
        c.code_of[i] = PARTNER + static_cast<unsigned>(i);
        c.unit_of[i] = std::uint64_t{1} << (4 * i);
    }
    for (int i = STORED_SLOTS; i < PARTNER_NAMES; ++i) c.unit_of[i] = 0;
    for (int i = 0; i < PARTNER_NAMES; ++i) {
        c.half_unit_of[0][i] = low_half(c.unit_of[i]);
        c.half_unit_of[1][i] = high_half(c.unit_of[i]);
    }
    c.halves = halves_wanted;
    clear_entries(c);
}

static void give_cache(void* block) { delete static_cast<transition_cache*>(block); }

// The calling thread's cache, taken on its first use and given back when the
// thread ends; nullptr when the system refused the memory or the slot.
static transition_cache* thread_cache()
{
    static thread_local constinit transition_cache* cache = nullptr;
    static thread_local constinit bool asked = false;
    if (asked) return cache;
    asked = true;
    static const int slot = thread_end_slot(give_cache);
    cache = new (std::nothrow) transition_cache;
    if (!cache) return nullptr;
    if (!keep_until_thread_end(slot, cache)) {
        delete cache;
        cache = nullptr;
        return nullptr;
    }
    cache_start(*cache);
    return cache;
}

// Steps that make the same records of every record: what a course step
// reads of its plan_step, and the slots the shapes are made of.
static bool same_step(const plan_step& a, const plan_step& b)
{
    const auto same = [](const std::int8_t* x, const std::int8_t* y, int n) { return std::equal(x, x + n, y); };
    return a.slot == b.slot && a.back_count == b.back_count && same(a.back_slot, b.back_slot, a.back_count) &&
           a.leave_count == b.leave_count && same(a.leave_slot, b.leave_slot, a.leave_count) &&
           a.start_slot == b.start_slot && a.start_gone == b.start_gone && a.live_in == b.live_in &&
           a.live_step == b.live_step && a.touched == b.touched && a.move_count == b.move_count &&
           same(a.move_from, b.move_from, a.move_count) && same(a.move_to, b.move_to, a.move_count);
}

transition_cache* transitions_for(const count_plan& plan, int s)
{
    transition_cache* cache = thread_cache();
    if (!cache) return nullptr;
    transition_cache& c = *cache;
    const plan_step& step = plan.step[s];
    c.plan = &plan;
    c.step = s;
    c.layer_hits = 0;
    c.layer_misses = 0;
    c.passing = false;
    const int shape_shift = 32 - std::countr_zero(shapes_bound.load(std::memory_order_relaxed));
    const std::uint32_t words = words_bound.load(std::memory_order_relaxed);
    if (shape_shift != c.shape_shift || words != c.words) {
        c.shape_shift = shape_shift;
        c.words = words;
        c.held.slot = -2;
        clear_entries(c);
    }
    // The same step as before, in the next task of a layer: its shapes
    // still hold. Another one's are left behind with a new stamp.
    if (same_step(step, c.held)) return cache;
    c.held = step;
    if (++c.stamp == 0) clear_entries(c);
    const std::uint32_t touched = step.touched & step.live_in;
    c.touched_count = 0;
    c.inside_codes = 0;
    c.touched_nibbles = 0;
    std::uint64_t free_before = 0;
    for (int i = 0; i < STORED_SLOTS; ++i) {
        if (!(step.live_in >> i & 1)) free_before |= std::uint64_t{15} << (4 * i);
        if (!(touched >> i & 1)) continue;
        c.touched_at[c.touched_count++] = 4 * static_cast<unsigned>(i);
        c.inside_codes |= 1u << (PARTNER + i);
        c.touched_nibbles |= std::uint64_t{15} << (4 * i);
    }
    c.set_nibbles = c.touched_nibbles | free_before;
    // A slot outside the touched ones names a partner outside; with every
    // stored slot touched there is none, and the mark is never used.
    c.mark = PARTNER;
    for (int i = 0; i < STORED_SLOTS; ++i)
        if (!(touched >> i & 1)) {
            c.mark = PARTNER + static_cast<unsigned>(i);
            break;
        }
    return cache;
}

transition_figures thread_transition_figures()
{
    const transition_cache* c = thread_cache();
    return c ? c->figures : transition_figures{};
}

void bound_transitions(std::uint32_t shapes, std::uint32_t words)
{
    shapes_bound = shapes ? std::clamp<std::uint32_t>(std::bit_floor(shapes), 2, TRANSITION_SHAPES) : TRANSITION_SHAPES;
    words_bound = words ? std::min<std::uint32_t>(std::bit_floor(words), TRANSITION_WORDS) : TRANSITION_WORDS;
}

// A record read for its shape: the partners outside the touched slots, as
// shifts to their nibbles (their codes go into the cache's names).
struct record_shape {
    std::uint64_t tag;
    std::uint64_t cleared;  // the nibbles an output of it may set: touched, free, or partners outside
    std::uint64_t kept;     // the record without them
    int outside;
    unsigned shift[STORED_SLOTS];
};

// The entry of a tag: the top bits of one multiply, which every bit of the
// tag reaches (the variant's too, at the top).
static inline std::uint32_t entry_of(const transition_cache& c, std::uint64_t tag)
{
    if constexpr (sizeof(std::size_t) >= 8) {
        // The variant's bits first folded down: shapes that differ in it
        // alone would otherwise differ in the top bits only.
        const std::uint64_t mixed = (tag ^ tag >> 29) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::uint32_t>(mixed >> 32) >> c.shape_shift;
    }
    // Without 64-bit multiplies: the halves folded into one.
    const std::uint32_t folded = static_cast<std::uint32_t>(tag) * 0x85EBCA6Bu ^ static_cast<std::uint32_t>(tag >> 32);
    return (folded * 0x9E3779B1u) >> c.shape_shift;
}

// The rest of a record's shape: its variant, from the slots outside the
// touched ones.
static inline void read_variant(const transition_cache& c, record_key key, std::uint64_t shape, std::uint64_t cleared,
                                int outside, record_shape& r)
{
    // Ends gone outside, at most 2 counted: with two, no other far end may
    // go whatever the step does.
    const std::uint64_t y = key ^ END_GONE_CODES;
    const std::uint64_t zero = ~(((y & NIBBLE_LOW_BITS) + NIBBLE_LOW_BITS) | y) & NIBBLE_HIGH_BITS & ~c.touched_nibbles;
    const std::uint64_t gone = std::uint64_t(zero != 0) + std::uint64_t((zero & (zero - 1)) != 0);
    const std::uint64_t piece = (key & ~c.touched_nibbles & NIBBLE_PAST_ONE) != 0;
    r.tag = shape | gone << VARIANT_SHIFT | piece << (VARIANT_SHIFT + 2);
    r.cleared = cleared;
    r.kept = key & ~cleared;
    r.outside = outside;
}

template <bool HALVES>
static inline void read_shape(transition_cache& c, record_key key, record_shape& r)
{
    if constexpr (HALVES) {
        const std::uint32_t half[2] = {low_half(key), high_half(key)};
        std::uint32_t shape[2] = {half[0] & low_half(c.touched_nibbles), half[1] & high_half(c.touched_nibbles)};
        std::uint32_t cleared[2] = {low_half(c.set_nibbles), high_half(c.set_nibbles)};
        int outside = 0;
        for (int i = 0; i < c.touched_count; ++i) {
            const unsigned at = c.touched_at[i];
            const unsigned code = half[at >> 5] >> (at & 31) & 15;
            const unsigned to = 4 * (code - PARTNER) & 63;
            const std::uint32_t is_outside = 0u - ((code >= PARTNER) & ~(c.inside_codes >> code) & 1u);
            shape[at >> 5] ^= is_outside & (code ^ c.mark) << (at & 31);
            cleared[to >> 5] |= is_outside & 15u << (to & 31);
            r.shift[outside] = to;
            c.code_of[STORED_SLOTS + std::min(outside, MOST_OUTSIDE)] = code;
            outside += static_cast<int>(is_outside & 1);
        }
        read_variant(c, key, joined(shape), joined(cleared), outside, r);
        return;
    }
    std::uint64_t shape = key & c.touched_nibbles;
    std::uint64_t cleared = c.set_nibbles;
    int outside = 0;
    for (int i = 0; i < c.touched_count; ++i) {
        const unsigned at = c.touched_at[i];
        const unsigned code = static_cast<unsigned>(key >> at) & 15;
        const unsigned to = 4 * (code - PARTNER) & 63;
        const std::uint64_t is_outside = 0 - std::uint64_t((code >= PARTNER) & ~(c.inside_codes >> code) & 1);
        shape ^= is_outside & std::uint64_t(code ^ c.mark) << at;
        cleared |= is_outside & std::uint64_t{15} << to;
        r.shift[outside] = to;
        c.code_of[STORED_SLOTS + std::min(outside, MOST_OUTSIDE)] = code;
        outside += static_cast<int>(is_outside & 1);
    }
    read_variant(c, key, shape, cleared, outside, r);
}

// The words of one output of the shape: its pattern, and where each partner
// outside finds its new partner; false when the output does not come out
// of them again (then the shape is not kept).
static bool shape_output(const transition_cache& c, const record_shape& r, record_key out, std::uint64_t& pattern,
                         std::uint64_t& names)
{
    std::uint64_t p = out & r.cleared;  // what the step set, with the partners outside and those naming them
    std::uint64_t n = 0;
    for (int k = 0; k < r.outside; ++k) {
        const unsigned code = static_cast<unsigned>(out >> r.shift[k]) & 15;
        if (code < PARTNER) return false;
        const unsigned partner = code - PARTNER;
        unsigned name = partner;
        for (int l = 0; l < r.outside; ++l)
            if (4 * partner == r.shift[l]) name = STORED_SLOTS + static_cast<unsigned>(l);
        if (name < STORED_SLOTS) p &= ~(std::uint64_t{15} << (4 * name));  // the slot that names it
        p &= ~(std::uint64_t{15} << r.shift[k]);
        n |= std::uint64_t{name} << (8 * k);
    }
    pattern = p;
    names = n;
    std::uint64_t made = r.kept | p;
    for (int k = 0; k < r.outside; ++k) {
        const unsigned name = static_cast<unsigned>(n >> (8 * k)) & 255;
        made |= std::uint64_t{c.code_of[name]} << r.shift[k] | c.code_of[STORED_SLOTS + k] * c.unit_of[name];
    }
    return made == out;
}

// A record the cache did not hold: expanded, and its shape kept where it
// fits, its words written after those of the shapes before.
static int expand_missed(transition_cache& c, const record_shape& r, shape_entry& e, record_key key, record_key* out,
                         int& completed)
{
    ++c.figures.misses;
    if (++c.layer_misses >= TRANSITION_TRIAL_MISSES && c.layer_misses > c.layer_hits) c.passing = true;
    const int n = expand_record(*c.plan, c.step, false, key, out, completed);
    const std::uint32_t words = static_cast<std::uint32_t>(n) * (r.outside ? 2 : 1);
    if (n > 255 || completed > 255 || r.outside > MOST_OUTSIDE || words > c.words) {
        ++c.figures.unkept;
        return n;
    }
    // Positions are 32-bit: long before they could come round to an old
    // entry's, every entry goes.
    if (c.head > TRANSITION_RING_RESTART) clear_entries(c);
    std::uint32_t at = c.head;
    if ((at & (c.words - 1)) + words > c.words) at = (at | (c.words - 1)) + 1;  // never across the ring's end
    std::uint64_t* w = c.ring + (at & (c.words - 1));
    for (int i = 0; i < n; ++i) {
        std::uint64_t names = 0;
        if (!shape_output(c, r, out[i], w[i], names)) {
            // The words written so far may lie on older shapes': they go.
            c.head = at + words;
            ++c.figures.unkept;
            return n;
        }
        if (r.outside) w[n + i] = names;
    }
    c.head = at + words;
    e = {r.tag,
         at,
         static_cast<std::uint8_t>(n),
         static_cast<std::uint8_t>(completed),
         static_cast<std::uint8_t>(r.outside),
         c.stamp};
    return n;
}

// The outputs of a shape with `outside` partners outside (K of them when K
// is given, so that the loop over them unrolls): each partner's new code at
// its own nibble, and its label at the nibble of a stored slot it now pairs
// with.
template <int K, bool HALVES>
static inline void make_outputs(const transition_cache& c, const record_shape& r, const std::uint64_t* pattern, int n,
                                record_key* out)
{
    const std::uint64_t* names = pattern + n;
    const int outside = K ? K : r.outside;
    if constexpr (HALVES)
        for (int i = 0; i < n; ++i) {
            const std::uint64_t base = r.kept | pattern[i];
            std::uint32_t made[2] = {low_half(base), high_half(base)};
            const std::uint64_t name_word = names[i];
            for (int k = 0; k < outside; ++k) {
                const unsigned name = static_cast<unsigned>(name_word >> (8 * k)) & 255, to = r.shift[k];
                const std::uint32_t label = c.code_of[STORED_SLOTS + k];
                made[to >> 5] |= c.code_of[name] << (to & 31);
                made[0] |= label * c.half_unit_of[0][name];
                made[1] |= label * c.half_unit_of[1][name];
            }
            out[i] = joined(made);
        }
    else
        for (int i = 0; i < n; ++i) {
            std::uint64_t made = r.kept | pattern[i];
            const std::uint64_t name_word = names[i];
            for (int k = 0; k < outside; ++k) {
                const unsigned name = static_cast<unsigned>(name_word >> (8 * k)) & 255;
                made |= std::uint64_t{c.code_of[name]} << r.shift[k] | c.code_of[STORED_SLOTS + k] * c.unit_of[name];
            }
            out[i] = made;
        }
}

template <bool HALVES>
static int expand_shape(transition_cache& c, record_key key, record_key* out, int& completed)
{
    record_shape r;
    read_shape<HALVES>(c, key, r);
    // Two entries in one cache line may hold the shape: the one used last
    // first. An entry is the shape's while it has its tag and stamp and no
    // word written since has gone round the ring onto its own.
    shape_entry* pair = c.entry + (entry_of(c, r.tag) & ~1u);
    const auto holds = [&](const shape_entry& e) {
        return e.tag == r.tag && e.stamp == c.stamp && c.head - e.at <= c.words;
    };
    if (!holds(pair[0])) {
        if (!holds(pair[1])) {
            pair[1] = pair[0];
            return expand_missed(c, r, pair[0], key, out, completed);
        }
        std::swap(pair[0], pair[1]);
    }
    const shape_entry& e = pair[0];
    ++c.figures.hits;
    ++c.layer_hits;
    const std::uint64_t* pattern = c.ring + (e.at & (c.words - 1));
    const int n = e.outputs;
    completed = e.completed;
    switch (r.outside) {
        case 0:
            for (int i = 0; i < n; ++i) out[i] = r.kept | pattern[i];
            break;
        case 1:
            make_outputs<1, HALVES>(c, r, pattern, n, out);
            break;
        case 2:
            make_outputs<2, HALVES>(c, r, pattern, n, out);
            break;
        case 3:
            make_outputs<3, HALVES>(c, r, pattern, n, out);
            break;
        default:
            make_outputs<0, HALVES>(c, r, pattern, n, out);
    }
    return n;
}

int expand_cached(transition_cache& c, record_key key, record_key* out, int& completed)
{
    if (c.passing) return expand_record(*c.plan, c.step, false, key, out, completed);
    return c.halves ? expand_shape<true>(c, key, out, completed) : expand_shape<false>(c, key, out, completed);
}

bool take_transitions_in_halves(bool halves)
{
    halves_wanted = halves;
    transition_cache* c = thread_cache();
    if (c) c->halves = halves;
    return sizeof(std::size_t) < 8;
}
