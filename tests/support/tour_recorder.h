// Runs the search with a recorder in place of the reports.
#pragma once

#include <string>
#include <vector>

struct recorded_tour {
    std::vector<std::string> fields;  // "a1", "b3", ...
    double steps;
};

int letter_of(const std::string& field);
int digit_of(const std::string& field);

// The tours that `search` finds from the course and board as they stand, the
// knight on course entry `depth`.
std::vector<recorded_tour> run_search(void (*search)(int), int depth, int wanted);

// The tours found from `start`, and the state the search left behind.
std::vector<recorded_tour> search_from(const std::string& start, int wanted);

// Every field taken but `free_fields`, the knight on `from` at the move
// that leaves just those free.
std::vector<recorded_tour> search_last_moves(const std::string& from, const std::vector<std::string>& free_fields);
