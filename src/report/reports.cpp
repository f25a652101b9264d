#include "report/reports.h"

#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/cp866.h"
#include "elapsed_time/elapsed_time.h"
#include "number_forms/number_forms.h"
#include "platform/clock.h"
#include "report/results_file.h"
#include "search/board.h"

// The console shows the reading as the clock gave it, the file the
// single-precision copy: the same for runs shorter than about 4.66 hours.
static double file_seconds(long reading) { return elapsed_seconds(static_cast<float>(reading)); }

void write_solutions(const settled_tour* tours, int count)
{
    const int first = solutions + 1;
    solutions += count;
    const long reading = clock_milliseconds();
    // The file first: the console write may block for as long as its reader
    // waits, and a signal then must not lose a tour the console announced.
    std::string blocks;
    add_results_blocks(blocks, tours, count, first, file_seconds(reading));
    append_blocks(blocks, count);
    const std::string before = cp866(u8"Решение  ");
    const std::string after = cp866(u8" найдено. Время работы = ") +
                              form_fixed3(elapsed_seconds(static_cast<double>(reading)), 3) + cp866(u8"  с\n");
    std::string lines;
    lines.reserve(static_cast<std::size_t>(count) * (before.size() + after.size() + 8));
    for (int t = 0; t < count; ++t) lines.append(before).append(form_int(first + t, 6)).append(after);
    console_write(lines);
}

void write_totals()
{
    const long reading = clock_milliseconds();
    append_summary(results_summary(file_seconds(reading)));
    console_write(cp866(u8"Время работы  =  ") + form_fixed3(elapsed_seconds(static_cast<double>(reading)), 6) +
                  cp866(u8"    с\n"));
    console_write(cp866(u8"Сделано всего пробных ходов конём: ") + form_default(steps) + "\n");
    if (solutions == 0) console_write(cp866(u8"Решений нет\n"));
    else if (results_failure().empty()) console_write(cp866(u8"Решения сохранены в файле ") + results_file_name + "\n");
    if (!results_failure().empty()) std::fprintf(stderr, "knight7: %s\n", results_loss().c_str());
}
