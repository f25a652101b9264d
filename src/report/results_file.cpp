#include "report/results_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/line_ends.h"
#include "number_forms/number_forms.h"
#include "platform/file_cut.h"
#include "platform/signal_hold.h"
#include "search/board.h"

char results_file_name[16];

static std::string failure;

void build_results_file_name(char start_letter, char start_digit)
{
    std::strcpy(results_file_name, "knight ");
    results_file_name[6] = static_cast<char>('0' + BOARD_SIDE);
    const char start[3] = {start_letter, start_digit, '\0'};
    std::strcat(results_file_name, start);
    std::strcat(results_file_name, "r.txt");
}

static void note_failure(const char* what, int error)
{
    if (failure.empty()) failure = std::string(what) + ": " + std::strerror(error);
}

// Binary mode: the CR LF line ends are already in the text, on every platform.
// The piece goes out in one write, which no catchable signal cuts short, so
// an interrupted run leaves whole pieces; a piece that a full disk took only
// in part is cut off again.
static void write_open_piece(std::FILE* file, const std::string& bytes)
{
    std::setvbuf(file, nullptr, _IOFBF, bytes.size() + 1);
    std::fseek(file, 0, SEEK_END);
    const long size_before = std::ftell(file);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    const int write_error = errno;
    if (!written) cut_file(file, size_before);
    const bool closed = std::fclose(file) == 0;
    if (!written) note_failure("cannot write", write_error ? write_error : EIO);
    else if (!closed) note_failure("cannot write", errno ? errno : EIO);
}

static void write_piece(const char* mode, std::string_view text)
{
    if (!failure.empty()) return;
    const std::string bytes = with_crlf(text);
    hold_ending_signals();
    errno = 0;
    std::FILE* file = std::fopen(results_file_name, mode);
    if (file) write_open_piece(file, bytes);
    else note_failure("cannot open", errno);
    release_ending_signals();
}

void write_results_header() { write_piece("wb", results_header()); }

void append_results(std::string_view text) { write_piece("ab", text); }

const std::string& results_failure() { return failure; }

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
