#include "frontier_count/frontier_record.h"

#include <cassert>

// While a step works on a record, its codes stay packed in two words: `low`
// holds slots 0 .. 15 a nibble each as stored, `high` the nibbles of slots
// 16 .. 23 in bits 0 .. 31 and the fifth bit of every slot's code in bits
// 32 .. 55, as codes past 15 name the step's slots past 13. A step within the
// stored slots (NARROW) never needs `high`. A record is thus copied as two
// words, and stored as `low` again without being rebuilt.
struct step_codes {
    std::uint64_t low;
    std::uint64_t high;
};

struct step_work {
    const plan_step* step;
    bool tours;
    record_key* out;
    int outputs;
    int completed;
    int ends_gone;  // in the record taken in; a move never changes how many there are
};

static constexpr unsigned NO_MOVE = 0, TWO_MOVES = 1, PARTNER = 2;
static constexpr bool NARROW = false, WIDE = true;

static constexpr std::uint64_t NIBBLE_HIGH_BITS = 0x8888888888888888ULL;
static constexpr std::uint64_t NIBBLE_LOW_BITS = 0x7777777777777777ULL;
static constexpr std::uint64_t NIBBLE_PAST_ONE = 0xEEEEEEEEEEEEEEEEULL;  // bits that make a code 2 or more
static constexpr std::uint64_t HIGH_PAST_ONE = 0x00FFFFFFEEEEEEEEULL;    // the same in `high`

// Nibble i holds 2 + i, the code of slot i as an end gone, for the stored
// slots; the two nibbles past them are never a code of a stored record.
static constexpr std::uint64_t END_GONE_CODES = [] {
    std::uint64_t codes = 0xFFULL << (4 * STORED_SLOTS);
    for (int i = 0; i < STORED_SLOTS; ++i) codes |= std::uint64_t(PARTNER + i) << (4 * i);
    return codes;
}();

// The ends gone of a stored record: its nibbles equal to END_GONE_CODES.
static int end_gone_count(record_key key)
{
    const std::uint64_t y = key ^ END_GONE_CODES;
    const std::uint64_t zero = ~(((y & NIBBLE_LOW_BITS) + NIBBLE_LOW_BITS) | y) & NIBBLE_HIGH_BITS;
    // At most 14 flags, one to a nibble: their sum gathers in the top nibble.
    return static_cast<int>(((zero >> 3) * 0x1111111111111111ULL) >> 60);
}

template <bool W>
static inline unsigned code_at(const step_codes& c, int slot)
{
    if constexpr (!W) return static_cast<unsigned>(c.low >> (4 * slot)) & 15;
    const std::uint64_t nibbles = slot < 16 ? c.low >> (4 * slot) : c.high >> (4 * (slot - 16));
    return (static_cast<unsigned>(nibbles) & 15) | (static_cast<unsigned>(c.high >> (32 + slot)) & 1) << 4;
}

// Slot `slot`'s code goes from `was` to `now`.
template <bool W>
static inline void change(step_codes& c, int slot, unsigned was, unsigned now)
{
    const std::uint64_t d = was ^ now;
    if constexpr (!W) {
        c.low ^= d << (4 * slot);
        return;
    }
    if (slot < 16) c.low ^= (d & 15) << (4 * slot);
    else c.high ^= (d & 15) << (4 * (slot - 16));
    c.high ^= (d >> 4) << (32 + slot);
}

template <bool W>
static inline bool any_piece(const step_codes& c)
{
    return (c.low & NIBBLE_PAST_ONE) || (W && (c.high & HIGH_PAST_ONE));
}

// A path is closed: a course (or a tour) when nothing else was chosen and,
// for a tour, every field is on it. `remaining` are the slots still in use.
template <bool W>
static void path_closed(step_work& w, const step_codes& c, std::uint32_t remaining)
{
    if (!w.tours) {
        if (!any_piece<W>(c)) ++w.completed;
        return;
    }
    if (w.step->fields_after) return;  // fields still to come
    for (std::uint32_t r = remaining; r; r &= r - 1)
        if (code_at<W>(c, __builtin_ctz(r)) != TWO_MOVES) return;  // another piece, or a field left out
    ++w.completed;
}

// Slot `from`, past the stored ones, moves into the free slot `to`; the
// code that names it, its partner's or its own, then names `to`.
template <bool W>
static inline void relocate(step_codes& c, int from, int to)
{
    const unsigned code = code_at<W>(c, from);
    if (code == NO_MOVE) return;
    change<W>(c, from, code, NO_MOVE);
    const int partner = static_cast<int>(code) - PARTNER;
    if (code == TWO_MOVES) change<W>(c, to, NO_MOVE, TWO_MOVES);
    else if (partner == from) change<W>(c, to, NO_MOVE, PARTNER + to);
    else {
        change<W>(c, to, NO_MOVE, code);
        change<W>(c, partner, PARTNER + from, PARTNER + to);
    }
}

template <bool W>
static inline void emit(step_work& w, step_codes c)
{
    const plan_step& step = *w.step;
    if constexpr (W)
        for (int k = 0; k < step.move_count; ++k) relocate<W>(c, step.move_from[k], step.move_to[k]);
    assert(c.high == 0 && c.low >> (4 * STORED_SLOTS) == 0);
    assert(w.outputs < MOST_OUTPUTS);
    w.out[w.outputs++] = c.low;
}

// The fields whose moves are all decided leave: one with a single move makes
// its piece's other end an end gone; the ends gone are the knight's field and
// at most one other.
template <bool W>
static void leave_and_emit(step_work& w, step_codes c)
{
    const plan_step& step = *w.step;
    bool start_gone = step.start_gone;
    std::uint32_t remaining = step.live_step;
    int ends_gone = w.ends_gone;
    for (int k = 0; k < step.leave_count; ++k) {
        const int x = step.leave_slot[k];
        const unsigned code = code_at<W>(c, x);
        const bool is_start = x == step.start_slot;
        remaining &= ~(1u << x);
        if (code == NO_MOVE) {
            if (w.tours || is_start) return;
            continue;
        }
        change<W>(c, x, code, NO_MOVE);
        if (code == TWO_MOVES) continue;
        if (!is_start && ends_gone - start_gone >= 1) return;  // a second far end
        const int partner = static_cast<int>(code) - PARTNER;
        if (partner == x) {
            path_closed<W>(w, c, remaining);
            return;
        }
        change<W>(c, partner, PARTNER + x, PARTNER + partner);
        ++ends_gone;
        start_gone = start_gone || is_start;
    }
    emit<W>(w, c);
}

// Takes the move between slot a (the new field) and slot b into the record;
// false when it cannot be taken or it closed a path.
template <bool W>
static bool take_move(step_work& w, step_codes& c, int a, int b)
{
    const int start = w.step->start_slot;
    const unsigned va = code_at<W>(c, a), vb = code_at<W>(c, b);
    if (va == TWO_MOVES || vb == TWO_MOVES) return false;
    if ((a == start && va != NO_MOVE) || (b == start && vb != NO_MOVE)) return false;  // the knight's field is an end
    if (va == NO_MOVE && vb == NO_MOVE) {
        change<W>(c, a, NO_MOVE, PARTNER + b);
        change<W>(c, b, NO_MOVE, PARTNER + a);
        return true;
    }
    if (va == NO_MOVE || vb == NO_MOVE) {
        // The fresh field takes over the end's code: it is the piece's end now.
        const int fresh = va == NO_MOVE ? a : b, end = va == NO_MOVE ? b : a;
        const unsigned code = va | vb;
        const int partner = static_cast<int>(code) - PARTNER;
        change<W>(c, end, code, TWO_MOVES);
        if (partner == end) {
            change<W>(c, fresh, NO_MOVE, PARTNER + fresh);
        } else {
            change<W>(c, fresh, NO_MOVE, code);
            change<W>(c, partner, PARTNER + end, PARTNER + fresh);
        }
        return true;
    }
    const int pa = static_cast<int>(va) - PARTNER, pb = static_cast<int>(vb) - PARTNER;
    if (pa == b) return false;  // a cycle
    change<W>(c, a, va, TWO_MOVES);
    change<W>(c, b, vb, TWO_MOVES);
    if (pa == a && pb == b) {
        path_closed<W>(w, c, w.step->live_step);
        return false;
    }
    if (pa == a) change<W>(c, pb, PARTNER + b, PARTNER + pb);
    else if (pb == b) change<W>(c, pa, PARTNER + a, PARTNER + pa);
    else {
        change<W>(c, pa, PARTNER + a, PARTNER + pb);
        change<W>(c, pb, PARTNER + b, PARTNER + pa);
    }
    return true;
}

// The record with none of the moves back from j on, then, for each of them
// in turn, with it taken and the later ones chosen the same way: every
// choice of those moves once, the moves left out costing nothing.
template <bool W>
static void choose_moves(step_work& w, step_codes c, int j)
{
    leave_and_emit<W>(w, c);
    const plan_step& step = *w.step;
    for (int m = j; m < step.back_count; ++m) {
        step_codes taken = c;
        if (take_move<W>(w, taken, step.slot, step.back_slot[m])) choose_moves<W>(w, taken, m + 1);
    }
}

int expand_record(const count_plan& plan, int s, bool tours, record_key key, record_key* out, int& completed)
{
    const plan_step& step = plan.step[s];
    step_work w{&step, tours, out, 0, 0, end_gone_count(key)};
    if (step.live_step >> STORED_SLOTS) choose_moves<WIDE>(w, {key, 0}, 0);
    else choose_moves<NARROW>(w, {key, 0}, 0);
    completed = w.completed;
    return w.outputs;
}
