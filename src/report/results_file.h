// The results file of a run: a header, one block per tour, a summary. Each
// piece (the blocks of tours settled together are one) is written with one
// write between its own open and close, so it is on disk as soon as it is
// written and a killed run leaves whole pieces only.
#pragma once

#include <string>
#include <string_view>

#include "search/settled_tour.h"

// "knight7" + start letter + start digit + "r.txt", in the working directory.
extern char results_file_name[16];

void build_results_file_name(char start_letter, char start_digit);

// Creates the file afresh with its header, once it holds the run's lock on
// it; when another running knight7 holds that, nothing is written.
void write_results_header();

// Appends the summary; `text` has "\n" line ends.
void append_summary(std::string_view text);

// Gives back the run's lock on the file: nothing more is written to it.
void close_results_file();

// Appends the blocks of tours settled together as one piece; `crlf_text`
// (from add_results_blocks) has CR LF line ends already and holds `count`
// blocks. Where the file takes only some of them, it keeps those whole.
void append_blocks(std::string_view crlf_text, int count);

// Empty while every piece reached the file; otherwise why one did not. After
// the first failure nothing more is written, so the file never has a gap.
const std::string& results_failure();

// Empty while every piece reached the file; otherwise how much of the run
// the file holds and why the rest is missing, e.g. "knight7g1r.txt holds
// only the first 12 tours: cannot write: No space left on device".
std::string results_loss();

// "knight7: " and results_loss() as a line, made when the failure came, so
// that it can be said without asking for memory.
const char* results_loss_line();

// The file's texts, with "\n" line ends.
std::string results_header();
std::string results_block(double seconds);
std::string results_summary(double seconds);

// Adds to `out` the blocks of `count` tours, numbered from `first_number`
// on, all with the time `seconds`, with CR LF line ends: the bytes that
// results_block gives each, built from tables in place of number forms.
void add_results_blocks(std::string& out, const settled_tour* tours, int count, int first_number, double seconds);
