#include "frontier_count/frontier_record.h"

#include <cassert>

// While a step works on a record, its codes stay packed in words: `low`
// holds slots 0 .. 15 a nibble each, as stored; `high` the fifth bit (16) of
// each of their codes, as codes past 15 name the step's slots past 13, at
// the lowest bit of the slot's nibble, so that one shift reaches both; and
// `beyond` the slots 16 .. 23, their nibbles in bits 0 .. 31 and their fifth
// bits at the lowest bit of each nibble above. A record is thus copied as a
// few words and stored as `low` again, never rebuilt slot by slot. How much
// of the rest a step needs is its reach: none within the stored slots,
// `high` within 16 slots, all of it past them.
struct step_codes {
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t beyond;
};

enum reach { STORED, SIXTEEN, ALL_SLOTS };

struct step_work {
    const plan_step* step;
    bool tours;
    record_key* out;
    int outputs;
    int completed;
    int ends_gone;  // in the record taken in; a move never changes how many there are
};

static constexpr unsigned NO_MOVE = 0, TWO_MOVES = 1, PARTNER = 2;
static constexpr int MOST_CHOICES = 1 + 8 + 8 * 7 / 2;  // no move back, one, or two of at most 8
static_assert(MOST_CHOICES <= MOST_OUTPUTS);

static constexpr std::uint64_t NIBBLE_HIGH_BITS = 0x8888888888888888ULL;
static constexpr std::uint64_t NIBBLE_LOW_BITS = 0x7777777777777777ULL;
static constexpr std::uint64_t NIBBLE_PAST_ONE = 0xEEEEEEEEEEEEEEEEULL;  // bits that make a code 2 or more
static constexpr std::uint64_t BEYOND_PAST_ONE = 0x11111111EEEEEEEEULL;  // the same in `beyond`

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

template <reach R>
static inline unsigned code_at(const step_codes& c, int slot)
{
    if constexpr (R == STORED) return static_cast<unsigned>(c.low >> (4 * slot)) & 15;
    if (R == ALL_SLOTS && slot >= 16) {
        const std::uint64_t codes = c.beyond >> (4 * slot - 64);
        return (static_cast<unsigned>(codes) & 15) | (static_cast<unsigned>(codes >> 32) & 1) << 4;
    }
    return (static_cast<unsigned>(c.low >> (4 * slot)) & 15) | (static_cast<unsigned>(c.high >> (4 * slot)) & 1) << 4;
}

// Slot `slot`'s code goes from `was` to `now`.
template <reach R>
static inline void change(step_codes& c, int slot, unsigned was, unsigned now)
{
    const std::uint64_t d = was ^ now;
    if constexpr (R == STORED) {
        c.low ^= d << (4 * slot);
        return;
    }
    if (R == ALL_SLOTS && slot >= 16) {
        c.beyond ^= ((d & 15) | (d >> 4) << 32) << (4 * slot - 64);
        return;
    }
    c.low ^= (d & 15) << (4 * slot);
    c.high ^= (d >> 4) << (4 * slot);
}

template <reach R>
static inline bool any_piece(const step_codes& c)
{
    return (c.low & NIBBLE_PAST_ONE) || (R != STORED && (c.high | (c.beyond & BEYOND_PAST_ONE)));
}

// A path is closed: a course (or a tour) when nothing else was chosen and,
// for a tour, every field is on it. The first `left` fields that leave in
// the step have left.
template <reach R>
static void path_closed(step_work& w, const step_codes& c, int left)
{
    if (!w.tours) {
        if (!any_piece<R>(c)) ++w.completed;
        return;
    }
    const plan_step& step = *w.step;
    if (step.fields_after) return;  // fields still to come
    std::uint32_t remaining = step.live_step;
    for (int k = 0; k < left; ++k) remaining &= ~(1u << step.leave_slot[k]);
    for (std::uint32_t r = remaining; r; r &= r - 1)
        if (code_at<R>(c, __builtin_ctz(r)) != TWO_MOVES) return;  // another piece, or a field left out
    ++w.completed;
}

// Slot `from`, past the stored ones, moves into the free slot `to`; the
// code that names it, its partner's or its own, then names `to`.
template <reach R>
static inline void relocate(step_codes& c, int from, int to)
{
    const unsigned code = code_at<R>(c, from);
    change<R>(c, from, code, NO_MOVE);
    const int partner = static_cast<int>(code) - PARTNER;
    if (code < PARTNER) change<R>(c, to, NO_MOVE, code);
    else if (partner == from) change<R>(c, to, NO_MOVE, PARTNER + to);
    else {
        change<R>(c, to, NO_MOVE, code);
        change<R>(c, partner, PARTNER + from, PARTNER + to);
    }
}

template <reach R>
static inline void emit(step_work& w, step_codes c)
{
    const plan_step& step = *w.step;
    if constexpr (R != STORED)
        for (int k = 0; k < step.move_count; ++k) relocate<R>(c, step.move_from[k], step.move_to[k]);
    assert(c.high == 0 && c.beyond == 0 && c.low >> (4 * STORED_SLOTS) == 0);
    assert(w.outputs < MOST_OUTPUTS);
    w.out[w.outputs++] = c.low;
}

// The fields whose moves are all decided leave: one with a single move makes
// its piece's other end an end gone; the ends gone are the knight's field and
// at most one other.
template <reach R>
static void leave_and_emit(step_work& w, step_codes c)
{
    const plan_step& step = *w.step;
    bool start_gone = step.start_gone;
    int ends_gone = w.ends_gone;
    for (int k = 0; k < step.leave_count; ++k) {
        const int x = step.leave_slot[k];
        const unsigned code = code_at<R>(c, x);
        const bool is_start = x == step.start_slot;
        change<R>(c, x, code, NO_MOVE);
        if (code < PARTNER) {
            if ((code == NO_MOVE) & (w.tours | is_start)) return;  // a field left out
            continue;
        }
        if (!is_start && ends_gone - start_gone >= 1) return;  // a second far end
        const int partner = static_cast<int>(code) - PARTNER;
        if (partner == x) {
            path_closed<R>(w, c, k + 1);
            return;
        }
        change<R>(c, partner, PARTNER + x, PARTNER + partner);
        ++ends_gone;
        start_gone = start_gone || is_start;
    }
    emit<R>(w, c);
}

// The new field's first move back, to slot b: the new field, without a move
// so far, becomes an end of b's piece (a piece of its own when b has no move
// either). False when b cannot take it. `partner` gets the new field's
// partner, itself when the piece's other end is gone.
template <reach R>
static bool take_first(step_work& w, step_codes& c, int b, int& partner)
{
    const int a = w.step->slot;
    const unsigned vb = code_at<R>(c, b);
    // b has two moves already, or b is the knight's field, which is an end.
    if ((vb == TWO_MOVES) | ((b == w.step->start_slot) & (vb != NO_MOVE))) return false;
    if (vb == NO_MOVE) {
        change<R>(c, a, NO_MOVE, PARTNER + b);
        change<R>(c, b, NO_MOVE, PARTNER + a);
        partner = b;
        return true;
    }
    partner = static_cast<int>(vb) - PARTNER;
    change<R>(c, b, vb, TWO_MOVES);
    if (partner == b) {
        partner = a;
        change<R>(c, a, NO_MOVE, PARTNER + a);
        return true;
    }
    change<R>(c, a, NO_MOVE, vb);
    change<R>(c, partner, PARTNER + b, PARTNER + a);
    return true;
}

// The new field's second move back, to slot b, the new field an end with
// partner `pa`: it joins its piece and b's. False when b cannot take it, it
// would close a cycle or it closed a path.
template <reach R>
static bool take_second(step_work& w, step_codes& c, int b, int pa)
{
    const int a = w.step->slot;
    const unsigned va = PARTNER + pa, vb = code_at<R>(c, b);
    if ((vb == TWO_MOVES) | ((b == w.step->start_slot) & (vb != NO_MOVE))) return false;
    change<R>(c, a, va, TWO_MOVES);
    if (vb == NO_MOVE) {  // b is the piece's end now
        if (pa == a) {
            change<R>(c, b, NO_MOVE, PARTNER + b);
        } else {
            change<R>(c, b, NO_MOVE, va);
            change<R>(c, pa, PARTNER + a, PARTNER + b);
        }
        return true;
    }
    const int pb = static_cast<int>(vb) - PARTNER;
    if (pa == b) return false;  // a cycle
    change<R>(c, b, vb, TWO_MOVES);
    if (pa == a && pb == b) {
        path_closed<R>(w, c, 0);
        return false;
    }
    if (pa == a) change<R>(c, pb, PARTNER + b, PARTNER + pb);
    else if (pb == b) change<R>(c, pa, PARTNER + a, PARTNER + pa);
    else {
        change<R>(c, pa, PARTNER + a, PARTNER + pb);
        change<R>(c, pb, PARTNER + b, PARTNER + pa);
    }
    return true;
}

// Every choice of the step's moves back: a field has two moves at most, so
// none, each one, and each pair (none of them a second move of the
// knight's field, which is an end). The records they make are gathered
// first, so that one tight loop takes them through the fields that leave.
template <reach R>
static void choose_moves(step_work& w, step_codes c)
{
    const plan_step& step = *w.step;
    step_codes chosen[MOST_CHOICES];
    int count = 0;
    chosen[count++] = c;
    const bool pairs = step.slot != step.start_slot;
    for (int m = 0; m < step.back_count; ++m) {
        step_codes one = c;
        int partner = 0;
        if (!take_first<R>(w, one, step.back_slot[m], partner)) continue;
        chosen[count++] = one;
        if (!pairs) continue;
        for (int n = m + 1; n < step.back_count; ++n) {
            chosen[count] = one;
            count += take_second<R>(w, chosen[count], step.back_slot[n], partner);
        }
    }
    for (int i = 0; i < count; ++i) leave_and_emit<R>(w, chosen[i]);
}

int expand_record(const count_plan& plan, int s, bool tours, record_key key, record_key* out, int& completed)
{
    const plan_step& step = plan.step[s];
    step_work w{&step, tours, out, 0, 0, end_gone_count(key)};
    if (step.live_step >> 16) choose_moves<ALL_SLOTS>(w, {key, 0, 0});
    else if (step.live_step >> STORED_SLOTS) choose_moves<SIXTEEN>(w, {key, 0, 0});
    else choose_moves<STORED>(w, {key, 0, 0});
    completed = w.completed;
    return w.outputs;
}
