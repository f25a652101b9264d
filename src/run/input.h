// Standard input read as a stream: each read goes on where the last stopped,
// so one typed line may answer several questions.
#pragma once

#include <string_view>

inline constexpr int INPUT_END = -1;

// The next byte without taking it, or INPUT_END.
int input_peek();

// The next byte, or INPUT_END.
int input_take();

// Drops the rest of the current line, its line end included; false when the
// input ended first.
bool input_drop_line();

// Tests and the fuzzer read from these bytes instead of standard input.
void input_from_memory(std::string_view bytes);
