#include "run/count_run.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/cp866.h"
#include "elapsed_time/elapsed_time.h"
#include "frontier_count/board_tours.h"
#include "geometry/geometry.h"
#include "number_forms/number_forms.h"
#include "platform/clock.h"
#include "platform/console_mode.h"
#include "platform/key_wait.h"
#include "run/memory_shortage.h"
#include "search/walk.h"
#include "search_stop/search_stop.h"
#include "status/status_line.h"

// Wide enough for the most tours of one field (about 1.9e10) and a blank.
static constexpr int BOARD_COLUMN = 12;

static std::string field_name(int field)
{
    return {static_cast<char>('a' - 1 + letter_of_field(field)), static_cast<char>('0' + digit_of_field(field))};
}

static std::string figure(std::uint64_t value) { return form_int(static_cast<long long>(value)); }

static void write_time()
{
    const double seconds = elapsed_seconds(static_cast<double>(clock_milliseconds()));
    console_write(cp866(u8"Время работы  =  ") + form_fixed3(seconds, 6) + cp866(u8"    с\n"));
}

static bool cut_short() { return count_ran_short_of_memory() || search_stopped.load(); }

// Each figure is written as soon as it is known: the tours take a second,
// the trial moves of the whole search many.
static bool count_field(int field)
{
    console_write(cp866(u8"Начальное поле ") + field_name(field) + "\n");
    const std::uint64_t tours = start_field_tours(field);
    if (cut_short()) return false;
    console_write(cp866(u8"Решений с этого поля: ") + figure(tours) + "\n");
    // With more tours wanted than there are, the search makes every call of
    // the whole tree, as it does where there is no tour.
    const std::uint64_t steps = counted_steps(field, ALL_FIELDS & ~bit_of(field));
    if (cut_short()) return false;
    console_write(cp866(u8"Пробных ходов конём при поиске всех решений: ") + figure(steps) + "\n");
    console_write(cp866(u8"То же в форме итогов: ") + form_exp(static_cast<double>(steps)) + "\n");
    return true;
}

// Rank 7 at the top, files a to g below, as a tour is drawn on the board.
static std::string board_text(const board_tour_counts& tours)
{
    std::string text;
    for (int digit = BOARD_SIDE; digit >= 1; --digit) {
        text += form_int(digit) + " ";
        for (int letter = 1; letter <= BOARD_SIDE; ++letter)
            text += form_int(static_cast<long long>(tours[field_index(letter, digit)]), BOARD_COLUMN);
        text += "\n";
    }
    text += "  ";
    for (int letter = 1; letter <= BOARD_SIDE; ++letter)
        text += std::string(BOARD_COLUMN - 1, ' ') + static_cast<char>('a' - 1 + letter);
    return text + "\n";
}

static bool count_board()
{
    board_tour_counts tours{};
    if (!count_board_tours(tours)) return false;
    std::uint64_t total = 0;
    for (const std::uint64_t t : tours) total += t;
    console_write(cp866(u8"Решений с каждого поля:\n") + board_text(tours));
    console_write(cp866(u8"Всего решений: ") + figure(total) + "\n");
    return true;
}

int run_count(const command_line& line)
{
    use_binary_console();
    choose_console_encoding();
    start_clock = static_cast<float>(clock_milliseconds());
    quiet_terminal();  // keys typed meanwhile are not echoed into the figures
    status_start(static_cast<long>(start_clock), 1);
    const bool counted =
        line.count_whole_board ? count_board() : count_field(field_index(line.letter - 'a' + 1, line.digit - '0'));
    if (counted) write_time();
    else if (count_ran_short_of_memory()) report_memory_shortage();
    give_terminal_back();
    status_stop();
    return counted && !console_failed() ? 0 : 1;
}
