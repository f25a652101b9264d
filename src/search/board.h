// The run state: the board, the course made so far and the counters. It lives
// for the whole run; the search changes it in place, the reports read it.
#pragma once

#include <cstdint>

#include "geometry/board_size.h"

// Indexed by field number, 1 to 49; entry 0 is never a field and stays 0.
extern unsigned char field_taken[FIELD_COUNT + 1];

// Course entry i (1 to 49) is the field the knight stands on at move number i.
// An entry without a field holds the idle value: letter number 1, digit 0.
extern std::int32_t course_letter[FIELD_COUNT + 1];
extern std::int32_t course_digit[FIELD_COUNT + 1];
inline constexpr std::int32_t IDLE_LETTER = 1;
inline constexpr std::int32_t IDLE_DIGIT = 0;

extern std::int32_t solutions;
extern std::int32_t solutions_wanted;
extern double steps;  // trial steps: one on entering a field, one on leaving it

// The characters of a field: 96 plus the letter number ('a' for 1), 48 plus
// the digit ('1' for 1).
inline constexpr int LETTER_CHAR_OFFSET = 96;
inline constexpr int DIGIT_CHAR_OFFSET = 48;

// The course and the board before a search from the given field: every entry
// idle but entry 1, the start field; every field free.
void init_course(int start_letter, int start_digit);

// Zeroes the counters and marks the start field taken.
void begin_search();
