// The board's size and its field numbers, for the run state and for the
// geometry of the search.
#pragma once

inline constexpr int BOARD_SIDE = 7;
inline constexpr int FIELD_COUNT = BOARD_SIDE * BOARD_SIDE;

// Fields are numbered along each letter's column: a1 is 1, a7 is 7, b1 is 8.
constexpr int field_number(int letter, int digit) { return (letter - 1) * BOARD_SIDE + digit; }
