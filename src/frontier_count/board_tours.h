// The tours of the whole board, from one start field or from every field:
// what the exact counter gives when all 48 other fields are free.
#pragma once

#include <array>
#include <cstdint>

#include "geometry/board_size.h"

// Tours from `field` (a bit index) through all the other fields; 0 from a
// field of the colour that a tour visits once less. Shown on the status
// line. 0 too when the count was cut short (frontier_count_short_of_memory,
// search_stopped).
std::uint64_t start_field_tours(int field);

// The field whose count stands for all the fields that the board's eight
// symmetries carry `field` onto: the lowest of them. A mirrored or turned
// tour is a tour from the mirrored or turned field, so they have as many.
int symmetry_class_field(int field);

// Tours from every field, by bit index, each class of symmetric fields
// counted once. False when a count was cut short; the figures are then of
// no use.
using board_tour_counts = std::array<std::uint64_t, FIELD_COUNT>;
bool count_board_tours(board_tour_counts& tours);
