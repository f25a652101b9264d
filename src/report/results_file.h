// The results file of a run: a header, one block per tour, a summary. Each
// piece is written with one write between its own open and close, so it is on
// disk as soon as it is written and a killed run leaves whole pieces only.
#pragma once

#include <string>
#include <string_view>

// "knight7" + start letter + start digit + "r.txt", in the working directory.
extern char results_file_name[16];

void build_results_file_name(char start_letter, char start_digit);

// Creates the file afresh with its header.
void write_results_header();

// Appends one piece; `text` has "\n" line ends.
void append_results(std::string_view text);

// Empty while every piece reached the file; otherwise why one did not. After
// the first failure nothing more is written, so the file never has a gap.
const std::string& results_failure();

// The file's texts, with "\n" line ends.
std::string results_header();
std::string results_block(double seconds);
std::string results_summary(double seconds);
