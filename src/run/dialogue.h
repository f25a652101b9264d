// The banner and the three questions: start letter, start digit and how many
// tours to write out. A refused answer brings the same question again.
#pragma once

#include <cstdint>
#include <optional>

extern char start_letter_char;  // 'a' to 'g'
extern char start_digit_char;   // '1' to '7'

// Writes the banner, asks until three answers are accepted and sets the two
// start characters and solutions_wanted. False when the input ended first.
bool ask_questions();

// The next byte after white space, or nullopt at the end of the input.
std::optional<char> read_answer_char();

// A decimal integer after white space, with an optional sign; reading stops
// before the first byte that is not a digit. Something that is no number, or
// does not fit 32 bits, gives 0 with the rest of its line dropped. nullopt at
// the end of the input.
std::optional<std::int32_t> read_answer_count();
