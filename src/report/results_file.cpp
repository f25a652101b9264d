#include "report/results_file.h"

#include <cstring>

#include "console/line_ends.h"
#include "number_forms/number_forms.h"
#include "platform/file_lock.h"
#include "platform/file_piece.h"
#include "search/board.h"

char results_file_name[16];

static std::string failure;

// What the file holds so far, for the message when a piece fails.
enum piece_kind { HEADER_PIECE, BLOCK_PIECE, SUMMARY_PIECE };
static bool header_saved = false;
static int blocks_saved = 0;
static piece_kind failed_piece = HEADER_PIECE;

void build_results_file_name(char start_letter, char start_digit)
{
    std::strcpy(results_file_name, "knight ");
    results_file_name[6] = static_cast<char>('0' + BOARD_SIDE);
    const char start[3] = {start_letter, start_digit, '\0'};
    std::strcat(results_file_name, start);
    std::strcat(results_file_name, "r.txt");
}

// After the first failure nothing more is written, so the file has no gap.
static void write_piece(piece_kind kind, std::string_view text)
{
    if (!failure.empty()) return;
    const piece_failure outcome = write_file_piece(results_file_name, kind == HEADER_PIECE, with_crlf(text));
    if (!outcome.what) {
        if (kind == HEADER_PIECE) header_saved = true;
        if (kind == BLOCK_PIECE) ++blocks_saved;
        return;
    }
    failed_piece = kind;
    failure = outcome.what;
    if (outcome.error) failure += std::string(": ") + std::strerror(outcome.error);
}

// The lock comes before the header empties the file: a run that finds the
// file in another run's hands writes nothing to it.
void write_results_header()
{
    if (!lock_for_the_run(results_file_name)) {
        failed_piece = HEADER_PIECE;
        failure = "being written by another run of knight7";
        return;
    }
    write_piece(HEADER_PIECE, results_header());
}

void append_block(std::string_view text) { write_piece(BLOCK_PIECE, text); }

void append_summary(std::string_view text) { write_piece(SUMMARY_PIECE, text); }

const std::string& results_failure() { return failure; }

// What the file holds, said in the words of the message.
static std::string saved_part()
{
    const std::string name = results_file_name;
    if (!header_saved) return "the results were not saved in " + name;
    if (failed_piece == SUMMARY_PIECE)
        return name + (blocks_saved == 0 ? " holds the header but not the summary"
                                         : " holds all " + form_int(blocks_saved) + " tours but not the summary");
    if (blocks_saved == 0) return name + " holds none of the tours";
    if (blocks_saved == 1) return name + " holds only the first tour";
    return name + " holds only the first " + form_int(blocks_saved) + " tours";
}

std::string results_loss() { return failure.empty() ? "" : saved_part() + ": " + failure; }

std::string results_header()
{
    return "This program use recursion.\n"
           "The course of knight on chess board. \n"
           "The chess board have size " + form_int(BOARD_SIDE) + "x" + form_int(BOARD_SIDE) + ", " +
           form_int(FIELD_COUNT) + " fields. \n"
           "The knight occupy every fields only one times. \n\n";
}

// The 49 lines of the current course: move number, field, field number.
static std::string course_lines()
{
    std::string lines;
    for (int i = 1; i <= FIELD_COUNT; ++i) {
        lines += form_int(i, 2) + "  ";
        lines += static_cast<char>(LETTER_CHAR_OFFSET + course_letter[i]);
        lines += form_int(course_digit[i]) + "  " + form_int(field_number(course_letter[i], course_digit[i]), 2) + "\n";
    }
    return lines;
}

std::string results_block(double seconds)
{
    return "The solution " + form_int(solutions, 6) + ",  step = " + form_exp(steps) +
           ",  time = " + form_fixed3(seconds, 3) + " s:\n" + course_lines() + "\n";
}

std::string results_summary(double seconds)
{
    std::string text = "The total time  =  " + form_fixed3(seconds, 6) + "    seconds\n";
    if (solutions == 0) text += "There is no  solutions\n";
    else text += "Numbers of solutions =  " + form_int(solutions) + "\n";
    return text + "The total numbers of steps =  " + form_exp(steps) + "\n";
}
