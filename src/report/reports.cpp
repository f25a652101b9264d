#include "report/reports.h"

#include <cstdio>
#include <new>
#include <string>

#include "console/console.h"
#include "console/cp866.h"
#include "elapsed_time/elapsed_time.h"
#include "number_forms/number_forms.h"
#include "platform/clock.h"
#include "report/results_file.h"
#include "search/board.h"
#include "search_stop/search_stop.h"
#include "tuning/tuning.h"

// The console shows the reading as the clock gave it, the file the
// single-precision copy: the same for runs shorter than about 4.66 hours.
static double file_seconds(long reading) { return elapsed_seconds(static_cast<float>(reading)); }

// The buffers of a piece keep their room from one piece to the next, so
// that a run needs no more memory for its reports once they have held the
// largest piece.
static std::string blocks;
static std::string lines;
static bool short_of_memory = false;
static int tours_reported = 0;

// A console line: "Решение", the tour's number, "найдено", the time.
static constexpr std::size_t CONSOLE_LINE_BYTES = 64;
static constexpr std::size_t BLOCK_BYTES = 96 + FIELD_COUNT * 12;

void prepare_reports()
{
    try {
        std::string header;
        add_results_blocks(header, nullptr, 0, 1, 0.0);  // builds its tables
        blocks.reserve(static_cast<std::size_t>(REPORT_BATCH_TOURS) * BLOCK_BYTES);
        lines.reserve(static_cast<std::size_t>(REPORT_BATCH_TOURS) * CONSOLE_LINE_BYTES);
    } catch (const std::bad_alloc&) {
        // Room is asked for again piece by piece; a piece that finds none
        // ends the search.
    }
}

// Said as soon as the file stops taking pieces, not only at the end: the
// tour lines that follow are not in it.
static void say_results_lost()
{
    try {
        console_write_error("knight7: " + results_loss() + "; the later tours are shown on the console only\n");
    } catch (const std::bad_alloc&) {
        console_write_error("knight7: the results file takes no more tours; they are shown on the console only\n");
    }
}

// Both texts are made before either is written: a piece without room is
// neither in the file nor on the console.
static void make_texts(const settled_tour* tours, int count, int first, long reading)
{
    blocks.clear();
    lines.clear();
    add_results_blocks(blocks, tours, count, first, file_seconds(reading));
    const std::string before = cp866(u8"Решение  ");
    const std::string after = cp866(u8" найдено. Время работы = ") +
                              form_fixed3(elapsed_seconds(static_cast<double>(reading)), 3) + cp866(u8"  с\n");
    lines.reserve(static_cast<std::size_t>(count) * (before.size() + after.size() + 8));
    for (int t = 0; t < count; ++t) lines.append(before).append(form_int(first + t, 6)).append(after);
}

void write_solutions(const settled_tour* tours, int count)
{
    if (short_of_memory) return;
    const int first = solutions + 1;
    const long reading = clock_milliseconds();
    try {
        make_texts(tours, count, first, reading);
    } catch (const std::bad_alloc&) {
        short_of_memory = true;
        search_stopped = true;
        return;
    }
    solutions += count;
    tours_reported = solutions;
    // The file first: the console write may block for as long as its reader
    // waits, and a signal then must not lose a tour the console announced.
    const bool saving = results_failure().empty();
    append_blocks(blocks, count);
    if (saving && !results_failure().empty()) say_results_lost();
    console_write(lines);
}

bool reports_ran_short_of_memory() { return short_of_memory; }

void report_reports_shortage()
{
    std::fprintf(stderr, "knight7: not enough memory to report the tours after the first %d\n", tours_reported);
}

// Every text is made before the first is written: a refusal then leaves
// no totals half written.
void write_totals()
{
    const long reading = clock_milliseconds();
    const std::string summary = results_summary(file_seconds(reading));
    const std::string time_line = cp866(u8"Время работы  =  ") +
                                  form_fixed3(elapsed_seconds(static_cast<double>(reading)), 6) + cp866(u8"    с\n");
    const std::string steps_line = cp866(u8"Сделано всего пробных ходов конём: ") + form_default(steps) + "\n";
    const std::string outcome_line =
        solutions == 0 ? cp866(u8"Решений нет\n") : cp866(u8"Решения сохранены в файле ") + results_file_name + "\n";
    append_summary(summary);
    console_write(time_line);
    console_write(steps_line);
    if (solutions == 0 || results_failure().empty()) console_write(outcome_line);
    if (!results_failure().empty()) std::fputs(results_loss_line(), stderr);
}
