// The board's geometry as bit sets, for the search and the counters: bit i
// stands for the field with field number i + 1 (a1 is bit 0, a7 bit 6, b1
// bit 7, g7 bit 48). Inside the search every field is such an index; the run
// state's field numbers are converted where the search meets it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "geometry/board_size.h"

using field_set = std::uint64_t;

inline constexpr int MOVE_COUNT = 8;
// The knight's moves in the order they are tried: clockwise, starting one
// letter right and two digits up.
inline constexpr int LETTER_CHANGE[MOVE_COUNT] = {+1, +2, +2, +1, -1, -2, -2, -1};
inline constexpr int DIGIT_CHANGE[MOVE_COUNT] = {+2, +1, -1, -2, -2, -1, +1, +2};

constexpr field_set bit_of(int field) { return field_set{1} << field; }
inline constexpr field_set ALL_FIELDS = bit_of(FIELD_COUNT) - 1;

constexpr int field_index(int letter, int digit) { return field_number(letter, digit) - 1; }
constexpr int letter_of_field(int field) { return field / BOARD_SIDE + 1; }
constexpr int digit_of_field(int field) { return field % BOARD_SIDE + 1; }

// The fields whose letter number plus digit is even: 25 of the 49. A knight's
// move always changes the colour.
inline constexpr field_set EVEN_FIELDS = [] {
    field_set fields = 0;
    for (int field = 0; field < FIELD_COUNT; ++field)
        if ((letter_of_field(field) + digit_of_field(field)) % 2 == 0) fields |= field_set{1} << field;
    return fields;
}();

constexpr bool on_board(int letter, int digit)
{
    return letter >= 1 && letter <= BOARD_SIDE && digit >= 1 && digit <= BOARD_SIDE;
}

// The targets of one field in the order they are tried, and as a set.
struct move_list {
    std::int8_t count;
    std::int8_t target[MOVE_COUNT];
    field_set targets;
};

inline constexpr std::array<move_list, FIELD_COUNT> MOVES = [] {
    std::array<move_list, FIELD_COUNT> moves{};
    for (int field = 0; field < FIELD_COUNT; ++field) {
        move_list& list = moves[field];
        for (int m = 0; m < MOVE_COUNT; ++m) {
            const int letter = letter_of_field(field) + LETTER_CHANGE[m];
            const int digit = digit_of_field(field) + DIGIT_CHANGE[m];
            if (!on_board(letter, digit)) continue;
            list.target[list.count++] = static_cast<std::int8_t>(field_index(letter, digit));
            list.targets |= bit_of(field_index(letter, digit));
        }
    }
    return moves;
}();

// One knight's move applied to a whole set of fields at once: a shift of the
// set, leaving out the fields whose digit would run off the board (a letter
// running off falls outside the 49 bits).
struct set_move {
    int shift;
    field_set from;
};

inline constexpr std::array<set_move, MOVE_COUNT> SET_MOVES = [] {
    std::array<set_move, MOVE_COUNT> moves{};
    for (int m = 0; m < MOVE_COUNT; ++m) {
        moves[m].shift = LETTER_CHANGE[m] * BOARD_SIDE + DIGIT_CHANGE[m];
        for (int field = 0; field < FIELD_COUNT; ++field) {
            const int digit = digit_of_field(field) + DIGIT_CHANGE[m];
            if (digit >= 1 && digit <= BOARD_SIDE) moves[m].from |= bit_of(field);
        }
    }
    return moves;
}();

inline field_set moved(field_set fields, const set_move& move)
{
    const field_set from = fields & move.from;
    return (move.shift > 0 ? from << move.shift : from >> -move.shift) & ALL_FIELDS;
}

// The fields whose digit is at least `digit`, and those whose digit is at most it.
constexpr field_set fields_with_digit_from(int digit)
{
    field_set fields = 0;
    for (int field = 0; field < FIELD_COUNT; ++field)
        if (digit_of_field(field) >= digit) fields |= bit_of(field);
    return fields;
}
constexpr field_set fields_with_digit_to(int digit) { return ALL_FIELDS & ~fields_with_digit_from(digit + 1); }

// Every field one knight's move from some field of the set: the set moved
// one and two digits either way first, then those two letters and one
// letter either way (a letter running off falls outside the 49 bits), in
// half the shifts of the eight moves one by one.
inline field_set knight_targets(field_set fields)
{
    const field_set one_digit =
        (fields & fields_with_digit_to(BOARD_SIDE - 1)) << 1 | (fields & fields_with_digit_from(2)) >> 1;
    const field_set two_digits =
        (fields & fields_with_digit_to(BOARD_SIDE - 2)) << 2 | (fields & fields_with_digit_from(3)) >> 2;
    const field_set targets = one_digit << (2 * BOARD_SIDE) | one_digit >> (2 * BOARD_SIDE) | two_digits << BOARD_SIDE |
                              two_digits >> BOARD_SIDE;
    return targets & ALL_FIELDS;
}

// The number of fields in a set. Without a popcount instruction in the
// portable build, this beats the library's call.
inline int field_count(field_set fields)
{
#if defined(__POPCNT__)
    return std::popcount(fields);
#else
    fields = fields - ((fields >> 1) & 0x5555555555555555ULL);
    fields = (fields & 0x3333333333333333ULL) + ((fields >> 2) & 0x3333333333333333ULL);
    fields = (fields + (fields >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((fields * 0x0101010101010101ULL) >> 56);
#endif
}

// The fields of `region` connected to `start` by knight's moves inside it;
// the flood may stop as soon as all of `enough` is reached.
inline field_set connected_fields(field_set start, field_set region, field_set enough)
{
    field_set reached = start;
    field_set frontier = start;
    while (frontier && (reached & enough) != enough) {
        frontier = knight_targets(frontier) & region & ~reached;
        reached |= frontier;
    }
    return reached;
}
