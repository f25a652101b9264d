// The results file of a run: a header, one block per tour, a summary. Each
// piece is written with one write between its own open and close, so it is on
// disk as soon as it is written and a killed run leaves whole pieces only.
#pragma once

#include <string>
#include <string_view>

// "knight7" + start letter + start digit + "r.txt", in the working directory.
extern char results_file_name[16];

void build_results_file_name(char start_letter, char start_digit);

// Creates the file afresh with its header, once it holds the run's lock on
// it; when another running knight7 holds that, nothing is written.
void write_results_header();

// Appends a tour's block, or the summary; `text` has "\n" line ends.
void append_block(std::string_view text);
void append_summary(std::string_view text);

// Empty while every piece reached the file; otherwise why one did not. After
// the first failure nothing more is written, so the file never has a gap.
const std::string& results_failure();

// Empty while every piece reached the file; otherwise how much of the run
// the file holds and why the rest is missing, e.g. "knight7g1r.txt holds
// only the first 12 tours: cannot write: No space left on device".
std::string results_loss();

// The file's texts, with "\n" line ends.
std::string results_header();
std::string results_block(double seconds);
std::string results_summary(double seconds);
