#include "support/plain_expansion.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <random>

// While a step works on a record, its slots are spread out one byte each:
// the step may use slots past the stored ones, and a byte is quicker to read
// and write than a nibble.
struct step_work {
    const plan_step* step;
    bool tours;
    record_key* out;
    int outputs;
    int completed;
};

static constexpr std::uint8_t NO_MOVE = 0, TWO_MOVES = 1, PARTNER = 2;

static bool is_end_gone(const std::uint8_t* c, int slot) { return c[slot] == PARTNER + slot; }

// A path is closed: a course (or a tour) when nothing else was chosen and,
// for a tour, every field is on it. `remaining` are the slots still in use.
static void path_closed(step_work& w, const std::uint8_t* c, std::uint32_t remaining)
{
    for (std::uint32_t r = remaining; r; r &= r - 1) {
        const std::uint8_t code = c[__builtin_ctz(r)];
        if (code >= PARTNER) return;             // another piece
        if (w.tours && code == NO_MOVE) return;  // a field left out
    }
    if (w.tours && w.step->fields_after) return;  // fields still to come
    ++w.completed;
}

// Eight bytes of at most 4 bits each as eight nibbles.
static inline record_key packed_bytes(const std::uint8_t* c)
{
    std::uint64_t x;
    std::memcpy(&x, c, 8);
    x = (x | x >> 4) & 0x00FF00FF00FF00FFULL;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFULL;
    return (x | x >> 16) & 0xFFFFFFFFULL;
}

// Eight nibbles as eight bytes.
static inline void spread_nibbles(record_key nibbles, std::uint8_t* c)
{
    std::uint64_t x = nibbles & 0xFFFFFFFFULL;
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
    std::memcpy(c, &x, 8);
}

static void emit(step_work& w, const std::uint8_t* c)
{
    const plan_step& step = *w.step;
    if (!step.relocates) {
        // Every slot in use stays where it is, and the others hold 0.
        assert(w.outputs < MOST_OUTPUTS);
        w.out[w.outputs++] = packed_bytes(c) | packed_bytes(c + 8) << 32;
        return;
    }
    record_key key = 0;
    for (std::uint32_t r = step.live_step; r; r &= r - 1) {
        const int i = __builtin_ctz(r);
        const int to = step.out_slot[i];
        if (to < 0) continue;
        assert(to < STORED_SLOTS);
        unsigned code = c[i];
        if (code >= PARTNER) {
            assert(step.out_slot[code - PARTNER] >= 0);
            code = PARTNER + static_cast<unsigned>(step.out_slot[code - PARTNER]);
        }
        key |= record_key{code} << (4 * to);
    }
    assert(w.outputs < MOST_OUTPUTS);
    w.out[w.outputs++] = key;
}

static int end_gone_count(const std::uint8_t* c, std::uint32_t slots)
{
    int n = 0;
    for (; slots; slots &= slots - 1) n += is_end_gone(c, __builtin_ctz(slots));
    return n;
}

// The fields whose moves are all decided leave: one with a single move makes
// its piece's other end an end gone; the ends gone are the knight's field and
// at most one other.
static void leave_and_emit(step_work& w, std::uint8_t* c)
{
    const plan_step& step = *w.step;
    bool start_gone = step.start_gone;
    std::uint32_t remaining = step.live_step;
    int ends_gone = -1;  // counted when first needed
    for (int k = 0; k < step.leave_count; ++k) {
        const int x = step.leave_slot[k];
        const std::uint8_t code = c[x];
        const bool is_start = x == step.start_slot;
        if (code == NO_MOVE) {
            if (w.tours || is_start) return;
        } else if (code >= PARTNER) {
            if (ends_gone < 0) ends_gone = end_gone_count(c, remaining);
            if (!is_start && ends_gone - start_gone >= 1) return;  // a second far end
            const int partner = code - PARTNER;
            c[x] = NO_MOVE;
            remaining &= ~(1u << x);
            if (partner == x) {
                path_closed(w, c, remaining);
                return;
            }
            c[partner] = static_cast<std::uint8_t>(PARTNER + partner);
            ++ends_gone;
            start_gone = start_gone || is_start;
            continue;
        }
        c[x] = NO_MOVE;
        remaining &= ~(1u << x);
    }
    emit(w, c);
}

// Takes the move between slot a (the new field) and slot b into the record;
// false when it cannot be taken or it closed a path.
static bool take_move(step_work& w, std::uint8_t* c, int a, int b)
{
    const int start = w.step->start_slot;
    const std::uint8_t va = c[a], vb = c[b];
    if (va == TWO_MOVES || vb == TWO_MOVES) return false;
    if ((a == start && va != NO_MOVE) || (b == start && vb != NO_MOVE)) return false;  // the knight's field is an end
    if (va == NO_MOVE && vb == NO_MOVE) {
        c[a] = static_cast<std::uint8_t>(PARTNER + b);
        c[b] = static_cast<std::uint8_t>(PARTNER + a);
        return true;
    }
    if (va == NO_MOVE || vb == NO_MOVE) {
        const int fresh = va == NO_MOVE ? a : b, end = va == NO_MOVE ? b : a;
        const int partner = c[end] - PARTNER;
        c[end] = TWO_MOVES;
        if (partner == end) {
            c[fresh] = static_cast<std::uint8_t>(PARTNER + fresh);
        } else {
            c[fresh] = static_cast<std::uint8_t>(PARTNER + partner);
            c[partner] = static_cast<std::uint8_t>(PARTNER + fresh);
        }
        return true;
    }
    const int pa = va - PARTNER, pb = vb - PARTNER;
    if (pa == b) return false;  // a cycle
    c[a] = TWO_MOVES;
    c[b] = TWO_MOVES;
    if (pa == a && pb == b) {
        path_closed(w, c, w.step->live_step);
        return false;
    }
    if (pa == a) c[pb] = static_cast<std::uint8_t>(PARTNER + pb);
    else if (pb == b) c[pa] = static_cast<std::uint8_t>(PARTNER + pa);
    else {
        c[pa] = static_cast<std::uint8_t>(PARTNER + pb);
        c[pb] = static_cast<std::uint8_t>(PARTNER + pa);
    }
    return true;
}

// Each of the step's moves back is left out or taken, in turn.
static void choose_moves(step_work& w, const std::uint8_t* c, int j)
{
    if (j == w.step->back_count) {
        std::uint8_t copy[STEP_SLOTS];
        std::memcpy(copy, c, STEP_SLOTS);
        leave_and_emit(w, copy);
        return;
    }
    choose_moves(w, c, j + 1);
    std::uint8_t taken[STEP_SLOTS];
    std::memcpy(taken, c, STEP_SLOTS);
    if (take_move(w, taken, w.step->slot, w.step->back_slot[j])) choose_moves(w, taken, j + 1);
}

int plain_expand_record(const count_plan& plan, int s, bool tours, record_key key, record_key* out, int& completed)
{
    step_work w{&plan.step[s], tours, out, 0, 0};
    std::uint8_t c[STEP_SLOTS] = {};
    spread_nibbles(key, c);
    spread_nibbles(key >> 32, c + 8);
    choose_moves(w, c, 0);
    completed = w.completed;
    return w.outputs;
}

std::vector<std::vector<record_key>> sampled_layers(const count_plan& plan, bool tours, int last, std::size_t most,
                                                    std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::vector<record_key>> layers(1, std::vector<record_key>{0});
    record_key out[MOST_OUTPUTS];
    for (int s = 0; s < last; ++s) {
        std::vector<record_key> next;
        for (const record_key key : layers.back()) {
            int completed = 0;
            const int n = plain_expand_record(plan, s, tours, key, out, completed);
            next.insert(next.end(), out, out + n);
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        std::shuffle(next.begin(), next.end(), random);
        if (next.size() > most) next.resize(most);
        next.shrink_to_fit();
        layers.push_back(std::move(next));
    }
    return layers;
}

record_key random_record(const plan_step& step, std::mt19937& random)
{
    record_key key = 0;
    std::vector<int> ends;
    for (std::uint32_t live = step.live_in; live; live &= live - 1) {
        const int slot = std::countr_zero(live);
        const unsigned kind = random() % 3;
        if (kind == 1) key |= record_key{1} << (4 * slot);
        if (kind == 2) ends.push_back(slot);
    }
    std::shuffle(ends.begin(), ends.end(), random);
    std::size_t gone = std::min<std::size_t>(random() % 4, ends.size());
    if ((ends.size() - gone) % 2) ++gone;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const int slot = ends[i];
        const int partner = i < gone ? slot : ends[gone + ((i - gone) ^ 1)];
        key |= record_key(2 + partner) << (4 * slot);
    }
    return key;
}

std::string record_hex(record_key key)
{
    char text[24];
    std::snprintf(text, sizeof text, "%014llx", static_cast<unsigned long long>(key));
    return text;
}
