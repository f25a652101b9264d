#include "support/literal_search.h"

#include "search/board.h"
#include "search/search.h"

// The eight knight's moves in the order they are tried: clockwise, starting
// one letter right and two digits up.
static constexpr int LETTER_CHANGE[8] = {+1, +2, +2, +1, -1, -2, -2, -1};
static constexpr int DIGIT_CHANGE[8] = {+2, +1, -1, -2, -2, -1, +1, +2};

static bool on_board(int letter, int digit)
{
    return letter >= 1 && letter <= BOARD_SIDE && digit >= 1 && digit <= BOARD_SIDE;
}

void literal_knight_move(int depth)
{
    if (solutions == solutions_wanted) return;
    steps += 1.0;  // the knight enters the field of this entry
    if (depth == FIELD_COUNT) tour_found();

    const int letter = course_letter[depth];
    const int digit = course_digit[depth];
    for (int move = 0; move < 8; ++move) {
        const int to_letter = letter + LETTER_CHANGE[move];
        const int to_digit = digit + DIGIT_CHANGE[move];
        if (!on_board(to_letter, to_digit)) continue;
        const int target = field_number(to_letter, to_digit);
        if (field_taken[target]) continue;
        field_taken[target] = 1;
        course_letter[depth + 1] = to_letter;
        course_digit[depth + 1] = to_digit;
        literal_knight_move(depth + 1);  // the callee frees its own field
    }

    field_taken[field_number(letter, digit)] = 0;
    course_letter[depth] = IDLE_LETTER;
    course_digit[depth] = IDLE_DIGIT;
    steps += 1.0;  // and leaves it again
}
