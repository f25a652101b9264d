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

void write_solution()
{
    ++solutions;
    const long reading = clock_milliseconds();
    // The file first: the console write may block for as long as its reader
    // waits, and a signal then must not lose a tour the console announced.
    append_block(results_block(file_seconds(reading)));
    console_write(cp866(u8"Решение  ") + form_int(solutions, 6) + cp866(u8" найдено. Время работы = ") +
                  form_fixed3(elapsed_seconds(static_cast<double>(reading)), 3) + cp866(u8"  с\n"));
}

void write_totals()
{
    const long reading = clock_milliseconds();
    append_summary(results_summary(file_seconds(reading)));
    console_write(cp866(u8"Время работы  =  ") + form_fixed3(elapsed_seconds(static_cast<double>(reading)), 6) +
                  cp866(u8"    с\n"));
    console_write(cp866(u8"Сделано всего пробных ходов конём: ") + form_default(steps) + "\n");
    if (solutions == 0) console_write(cp866(u8"Решений нет\n"));
    else if (results_failure().empty())
        console_write(cp866(u8"Решения сохранены в файле ") + results_file_name + "\n");
    if (!results_failure().empty()) std::fprintf(stderr, "knight7: %s\n", results_loss().c_str());
}
