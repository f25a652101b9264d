// The console and results-file bytes a run is expected to write, with every
// time written as "T" (compare with mask_times).
#pragma once

#include <string>
#include <vector>

// Banner and the three questions, each written once.
std::string expected_dialogue();

std::string expected_header();

// One tour's block: its number, "%e" of the steps at its report, its fields.
std::string expected_block(int number, const std::string& steps_text, const std::vector<std::string>& fields);

// "Решение %6d найдено..." for tour `number`.
std::string expected_tour_line(int number);

// The console's closing lines: time, steps in the default form, outcome.
std::string expected_totals(const std::string& steps_text, const std::string& saved_in);

std::vector<std::string> split_fields(const std::string& fields);
