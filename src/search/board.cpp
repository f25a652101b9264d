/*
 * Holds the run's state and prepares it in two stages. init_course must come first, since
 * begin_search reads the start field back from course entry 1 to mark it taken; solutions_wanted
 * is left untouched by both.
 */
#include "search/board.h"

unsigned char field_taken[FIELD_COUNT + 1];
std::int32_t course_letter[FIELD_COUNT + 1];
std::int32_t course_digit[FIELD_COUNT + 1];
std::int32_t solutions;
std::int32_t solutions_wanted;
double steps;

void init_course(int start_letter, int start_digit)
{
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        course_letter[i] = IDLE_LETTER;
        course_digit[i] = IDLE_DIGIT;
    }
    course_letter[1] = start_letter;
    course_digit[1] = start_digit;
    for (int i = 0; i <= FIELD_COUNT; ++i) field_taken[i] = 0;
}

void begin_search()
{
    solutions = 0;
    steps = 0.0;
    field_taken[field_number(course_letter[1], course_digit[1])] = 1;
}
