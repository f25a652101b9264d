// The banner and the three questions: start letter, start digit and how many
// tours to write out. A refused answer brings the same question again.
#pragma once

#include <cstdint>

extern char start_letter_char;  // 'a' to 'g'
extern char start_digit_char;   // '1' to '7'

// Writes the banner, asks until three answers are accepted and sets the two
// start characters and solutions_wanted. False when the input ended first.
bool ask_questions();

// The same with answers given beforehand (on the command line): the banner,
// and no questions.
void take_answers(char letter, char digit, std::int32_t count);
