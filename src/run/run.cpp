#include "run/run.h"

#include <cstdio>
#include <new>
#include <string>

#include "console/console.h"
#include "elapsed_time/elapsed_time.h"
#include "platform/clock.h"
#include "platform/console_mode.h"
#include "platform/key_wait.h"
#include "platform/process_start.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "report/results_file.h"
#include "run/count_run.h"
#include "run/dialogue.h"
#include "run/memory_shortage.h"
#include "search/board.h"
#include "search/search.h"
#include "status/status_line.h"

// A message on standard error starts a line of its own where the cursor
// stands after a question on the terminal: when its answer was not typed
// there (standard input ended, or comes from elsewhere), nothing echoed a
// line end after it.
static void start_message_line(bool input_ended)
{
    if (!is_terminal(1) || !is_terminal(2) || (is_terminal(0) && !input_ended)) return;
    bool after_question;
    {
        std::lock_guard lock(console_mutex);
        after_question = !console_at_line_start();
    }
    if (after_question) std::fputc('\n', stderr);
}

// Said as soon as the header fails, so that nobody waits for a whole search
// to learn that its tours are not kept; the totals say it again.
static void say_file_lost_early()
{
    if (results_failure().empty()) return;
    start_message_line(false);
    std::fprintf(stderr, "knight7: %s: %s; the tours are shown on the console only\n", results_file_name,
                 results_failure().c_str());
}

bool prepare_run(const command_line& line)
{
    if (line.answers_given) take_answers(line.letter, line.digit, line.count);
    else if (!ask_questions()) return false;
    build_results_file_name(start_letter_char, start_digit_char);
    // The time spent answering is not counted; creating the file is.
    start_clock = static_cast<float>(clock_milliseconds());
    write_results_header();
    say_file_lost_early();
    init_course(start_letter_char - LETTER_CHAR_OFFSET, start_digit_char - DIGIT_CHAR_OFFSET);
    return true;
}

// --help and --version: their text on standard output.
static int write_text(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::perror("knight7: write error");
    return 1;
}

static int refuse_command_line(const command_line& line)
{
    std::fprintf(stderr, "knight7: %s\nTry 'knight7 --help' for more information.\n", line.error.c_str());
    return 2;
}

static void wait_for_the_key()
{
    status_key_wait();
    wait_for_key();
}

// Everything of a run but the search itself, whose threads catch their own
// refusals: a refusal outside it ends the run with a message, never an abort.
static int run_in_memory(int argc, const char* const* argv)
{
    const command_line line = read_command_line(argc, argv);
    if (line.action == HELP_ACTION) return write_text(usage_text());
    if (line.action == VERSION_ACTION) return write_text(version_text());
    if (line.action == USAGE_ERROR) return refuse_command_line(line);
    if (line.action == COUNT_ACTION) return run_count(line);
    use_binary_console();
    choose_console_encoding();
    if (!prepare_run(line)) {
        start_message_line(true);
        std::fprintf(stderr, "knight7: standard input ended before all three answers were given\n");
        return 1;
    }
    // Until the key wait ends, keys typed meanwhile are not echoed. A run
    // without the wait that reads no terminal leaves its modes alone, as a
    // job in the background of a script must.
    if (!line.no_wait || is_terminal(0)) quiet_terminal();
    else follow_terminal();
    begin_search();
    tours_found = write_solutions;
    prepare_reports();
    status_start(static_cast<long>(start_clock), solutions_wanted);
    knight_move(1);
    // A count cut short leaves no true step count: the file keeps its header
    // and the tours found, and no totals follow.
    const bool short_of_memory = count_ran_short_of_memory() || reports_ran_short_of_memory();
    if (count_ran_short_of_memory()) report_memory_shortage();
    else if (reports_ran_short_of_memory()) report_reports_shortage();
    else write_totals();
    // The file is done: another run from the same field may take it while
    // this one waits for its key.
    close_results_file();
    if (line.no_wait) give_terminal_back();
    else wait_for_the_key();
    status_stop();
    return results_failure().empty() && !console_failed() && !short_of_memory ? 0 : 1;
}

int run_program(int argc, const char* const* argv)
{
    prepare_process();
    try {
        return run_in_memory(argc, argv);
    } catch (const std::bad_alloc&) {
        give_terminal_back();
        status_stop();
        static constexpr char MESSAGE[] = "knight7: not enough memory to go on\n";
        write_to_stream(2, MESSAGE, sizeof MESSAGE - 1);
        return 1;
    }
}
