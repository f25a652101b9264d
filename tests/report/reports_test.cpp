/*
 * Sets the program's globals by hand and checks the totals written to the console and the results
 * file when no tour was found. The file name is built before the header is written, and the
 * counters are set before the totals.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "console/console.h"
#include "console/cp866.h"
#include "elapsed_time/elapsed_time.h"
#include "report/reports.h"
#include "report/results_file.h"
#include "search/board.h"
#include "support/program_run.h"

// A start field of the other colour has no tour, and its search never ends in
// practice: the totals of such a run are shown directly.
TEST(Reports, RunWithoutAnyTourSaysSo)
{
    const std::string folder = make_temp_folder();
    // The results file has a relative name, so this keeps it inside the fresh folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    build_results_file_name('a', '2');
    start_clock = 0.0f;
    write_results_header();
    solutions = 0;
    // Shown with six significant digits on the console (1.23457e+008) but six decimals in the file
    // (1.234568e+008), both with a three-digit exponent.
    steps = 123456789.0;
    std::string console;
    console_capture(&console);
    write_totals();
    console_capture(nullptr);
    EXPECT_EQ(mask_times(console), cp866(u8"Время работы  =   T    с\r\n") +
                                       cp866(u8"Сделано всего пробных ходов конём: 1.23457e+008\r\n") +
                                       cp866(u8"Решений нет\r\n"));
    EXPECT_EQ(mask_times(read_whole_file("knight7a2r.txt")),
              "This program use recursion.\r\n"
              "The course of knight on chess board. \r\n"
              "The chess board have size 7x7, 49 fields. \r\n"
              "The knight occupy every fields only one times. \r\n\r\n"
              "The total time  =   T    seconds\r\n"
              "There is no  solutions\r\n"
              "The total numbers of steps =  1.234568e+008\r\n");
}
