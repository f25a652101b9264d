#include "run/run.h"

#include <cstdio>

#include "console/console.h"
#include "elapsed_time/elapsed_time.h"
#include "platform/clock.h"
#include "platform/console_mode.h"
#include "platform/key_wait.h"
#include "platform/process_start.h"
#include "report/reports.h"
#include "report/results_file.h"
#include "run/dialogue.h"
#include "search/board.h"
#include "search/search.h"
#include "status/status_line.h"

bool prepare_run()
{
    if (!ask_questions()) return false;
    build_results_file_name(start_letter_char, start_digit_char);
    // The time spent answering is not counted; creating the file is.
    start_clock = static_cast<float>(clock_milliseconds());
    write_results_header();
    init_course(start_letter_char - LETTER_CHAR_OFFSET, start_digit_char - DIGIT_CHAR_OFFSET);
    return true;
}

int run_program()
{
    prepare_process();
    use_binary_console();
    choose_console_encoding();
    if (!prepare_run()) {
        std::fprintf(stderr, "knight7: standard input ended before all three answers were given\n");
        return 1;
    }
    quiet_terminal();  // until the key wait ends: keys typed meanwhile are not echoed
    begin_search();
    tours_found = write_solutions;
    status_start(static_cast<long>(start_clock));
    knight_move(1);
    write_totals();
    status_key_wait();
    wait_for_key();
    status_stop();
    return results_failure().empty() && !console_failed() ? 0 : 1;
}
