/*
 * Hooks record_tour into the search through tour_found and gathers each reported tour as field
 * names. The hook takes no arguments, so it finds its list through the static pointer `recorded`,
 * which is set only while run_search runs; runs must therefore not overlap. The other two entry
 * points first set up the global course and board, then start knight_move through run_search.
 */
#include "support/tour_recorder.h"

#include "search/board.h"
#include "search/search.h"

static std::vector<recorded_tour>* recorded = nullptr;

static void record_tour()
{
    ++solutions;
    recorded_tour tour{{}, steps};
    for (int i = 1; i <= FIELD_COUNT; ++i) {
        if (course_digit[i] == IDLE_DIGIT) continue;  // entries before a later start stay idle
        tour.fields.push_back(std::string(1, static_cast<char>(LETTER_CHAR_OFFSET + course_letter[i])) +
                              static_cast<char>(DIGIT_CHAR_OFFSET + course_digit[i]));
    }
    recorded->push_back(tour);
}

int letter_of(const std::string& field) { return field[0] - LETTER_CHAR_OFFSET; }
int digit_of(const std::string& field) { return field[1] - DIGIT_CHAR_OFFSET; }

std::vector<recorded_tour> run_search(void (*search)(int), int depth, int wanted)
{
    std::vector<recorded_tour> found;
    recorded = &found;
    tour_found = record_tour;
    solutions_wanted = wanted;
    search(depth);
    recorded = nullptr;
    return found;
}

std::vector<recorded_tour> search_from(const std::string& start, int wanted)
{
    init_course(letter_of(start), digit_of(start));
    begin_search();
    return run_search(knight_move, 1, wanted);
}

std::vector<recorded_tour> search_last_moves(const std::string& from, const std::vector<std::string>& free_fields)
{
    const int DEPTH = FIELD_COUNT - static_cast<int>(free_fields.size());
    init_course(1, 1);
    // Entry 1 goes back to idle so that record_tour skips it and the tour begins at `from`. This
    // must come before the entry at DEPTH is filled, which is the same one when DEPTH is 1.
    course_letter[1] = IDLE_LETTER;
    course_digit[1] = IDLE_DIGIT;
    course_letter[DEPTH] = letter_of(from);
    course_digit[DEPTH] = digit_of(from);
    for (int i = 1; i <= FIELD_COUNT; ++i) field_taken[i] = 1;
    for (const std::string& field : free_fields) field_taken[field_number(letter_of(field), digit_of(field))] = 0;
    // Both are globals that outlast a run, and record_tour adds to the first and copies the second
    // into each tour.
    solutions = 0;
    steps = 0.0;
    return run_search(knight_move, DEPTH, 1000);
}
