#include "report/results_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "console/line_ends.h"
#include "geometry/geometry.h"
#include "number_forms/number_forms.h"
#include "platform/ending_signals.h"
#include "platform/file_lock.h"
#include "platform/file_piece.h"
#include "search/board.h"

char results_file_name[16];

static std::string failure;
static constexpr std::size_t FAILURE_ROOM = 200;

// What the file holds so far, for the message when a piece fails.
enum piece_kind { HEADER_PIECE, BLOCK_PIECE, SUMMARY_PIECE };
static bool header_saved = false;
static int blocks_saved = 0;
static piece_kind failed_piece = HEADER_PIECE;
static bool removed = false;  // the file, or its folder, went during the run

void build_results_file_name(char start_letter, char start_digit)
{
    std::strcpy(results_file_name, "knight ");
    results_file_name[6] = static_cast<char>('0' + BOARD_SIDE);
    const char start[3] = {start_letter, start_digit, '\0'};
    std::strcat(results_file_name, start);
    std::strcat(results_file_name, "r.txt");
}

// What a signal that ends the run says after a failure, made while there
// is time: the handler can only write it.
static char signal_note[256];

static void set_signal_note()
{
    std::size_t size = 0;
    try {
        const std::string text = "knight7: " + results_loss() + "\n";
        size = std::min(text.size(), sizeof signal_note - 1);
        std::memcpy(signal_note, text.data(), size);
        signal_note[size - 1] = '\n';
    } catch (const std::bad_alloc&) {
        static constexpr char SHORT_NOTE[] = "knight7: the results file does not hold every tour reported\n";
        size = sizeof SHORT_NOTE - 1;
        std::memcpy(signal_note, SHORT_NOTE, size);
    }
    signal_note[size] = '\0';
    say_on_ending_signals(signal_note, size);
}

// The failure's text fits the room taken for it before the search.
static void note_failure(piece_kind kind, const piece_failure& outcome)
{
    failed_piece = kind;
    removed = kind != HEADER_PIECE && outcome.error == ENOENT;
    failure = outcome.what;
    if (outcome.error) failure.append(": ").append(std::strerror(outcome.error));
    set_signal_note();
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
    note_failure(kind, outcome);
}

// The lock comes before the header empties the file: a run that finds the
// file in another run's hands writes nothing to it.
void write_results_header()
{
    failure.reserve(FAILURE_ROOM);
    if (!lock_for_the_run(results_file_name)) {
        failed_piece = HEADER_PIECE;
        failure = "being written by another run of knight7";
        set_signal_note();
        return;
    }
    write_piece(HEADER_PIECE, results_header());
}

// A block ends with an empty line, and no other line of it is empty.
static constexpr std::string_view BLOCK_END = "\r\n\r\n";

// The whole blocks at the start of `text`: their bytes and their number.
static std::size_t whole_blocks(std::string_view text, std::size_t& count)
{
    std::size_t kept = 0;
    count = 0;
    for (std::size_t at = text.find(BLOCK_END); at != std::string_view::npos; at = text.find(BLOCK_END, kept)) {
        kept = at + BLOCK_END.size();
        ++count;
    }
    return kept;
}

// A piece of several blocks that the file took only in part (a full disk)
// was cut off whole; the blocks that fitted are written once more, so that
// the file holds every block it can.
void append_blocks(std::string_view crlf_text, int count)
{
    if (!failure.empty()) return;
    const piece_failure outcome = write_file_piece(results_file_name, false, crlf_text);
    if (!outcome.what) {
        blocks_saved += count;
        return;
    }
    std::size_t fitted = 0;
    const std::size_t kept = whole_blocks(crlf_text.substr(0, outcome.written), fitted);
    if (fitted > 0 && !write_file_piece(results_file_name, false, crlf_text.substr(0, kept)).what)
        blocks_saved += static_cast<int>(fitted);
    note_failure(BLOCK_PIECE, outcome);
}

void append_summary(std::string_view text) { write_piece(SUMMARY_PIECE, text); }

void close_results_file() { unlock_for_the_run(); }

const std::string& results_failure() { return failure; }

// What the file holds, said in the words of the message.
static std::string saved_part()
{
    const std::string name = results_file_name;
    if (!header_saved) return "the results were not saved in " + name;
    if (removed)
        return name + " was removed after " +
               (blocks_saved == 1 ? "the first tour" : "the first " + form_int(blocks_saved) + " tours");
    if (failed_piece == SUMMARY_PIECE)
        return name + (blocks_saved == 0 ? " holds the header but not the summary"
                                         : " holds all " + form_int(blocks_saved) + " tours but not the summary");
    if (blocks_saved == 0) return name + " holds none of the tours";
    if (blocks_saved == 1) return name + " holds only the first tour";
    return name + " holds only the first " + form_int(blocks_saved) + " tours";
}

const char* results_loss_line() { return signal_note; }

std::string results_loss() { return failure.empty() ? "" : saved_part() + ": " + failure; }

std::string results_header()
{
    return "This program use recursion.\n"
           "The course of knight on chess board. \n"
           "The chess board have size " +
           form_int(BOARD_SIDE) + "x" + form_int(BOARD_SIDE) + ", " + form_int(FIELD_COUNT) +
           " fields. \n"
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

// Each course line of the file, with its CR LF, for every move number and
// field: a block is its title and 49 of these.
static constexpr std::size_t COURSE_LINE_BYTES = 12;  // "%2d  %c%d  %2d" and CR LF

struct course_line_table {
    char text[FIELD_COUNT][FIELD_COUNT][COURSE_LINE_BYTES];
};

static const course_line_table& course_line_texts()
{
    static const course_line_table table = [] {
        course_line_table t{};
        for (int i = 1; i <= FIELD_COUNT; ++i)
            for (int field = 0; field < FIELD_COUNT; ++field) {
                const int letter = letter_of_field(field), digit = digit_of_field(field);
                const std::string line = form_int(i, 2) + "  " + static_cast<char>(LETTER_CHAR_OFFSET + letter) +
                                         form_int(digit) + "  " + form_int(field_number(letter, digit), 2) + "\r\n";
                std::memcpy(t.text[i - 1][field], line.data(), COURSE_LINE_BYTES);
            }
        return t;
    }();
    return table;
}

void add_results_blocks(std::string& out, const settled_tour* tours, int count, int first_number, double seconds)
{
    const course_line_table& lines = course_line_texts();
    const std::string time = ",  time = " + form_fixed3(seconds, 3) + " s:\r\n";
    out.reserve(out.size() + static_cast<std::size_t>(count) * (96 + FIELD_COUNT * COURSE_LINE_BYTES));
    for (int t = 0; t < count; ++t) {
        out += "The solution ";
        out += form_int(first_number + t, 6);
        out += ",  step = ";
        out += form_exp(steps_as_double(tours[t].steps));
        out += time;
        for (int i = 1; i <= FIELD_COUNT; ++i) out.append(lines.text[i - 1][tours[t].course[i]], COURSE_LINE_BYTES);
        out += "\r\n";
    }
}

std::string results_summary(double seconds)
{
    std::string text = "The total time  =  " + form_fixed3(seconds, 6) + "    seconds\n";
    if (solutions == 0) text += "There is no  solutions\n";
    else text += "Numbers of solutions =  " + form_int(solutions) + "\n";
    return text + "The total numbers of steps =  " + form_exp(steps) + "\n";
}
