#include "support/interrupted_run.h"

#include <algorithm>
#include <vector>

#include "console/cp866.h"
#include "number_forms/number_forms.h"
#include "support/expected_run.h"
#include "support/tour_recorder.h"
#include "tuning/tuning.h"

// The tours from g1 in order, found once by the search itself.
static const std::vector<recorded_tour>& g1_tours(std::size_t needed)
{
    static std::vector<recorded_tour> tours;
    if (tours.size() < needed) tours = search_from("g1", static_cast<int>(std::max<std::size_t>(needed, 8000)));
    return tours;
}

// The time shown after `marker` up to `stop`, at each place in `text` where
// both stand whole.
static std::vector<std::string> times_after(const std::string& text, const std::string& marker, const std::string& stop)
{
    std::vector<std::string> times;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        at += marker.size();
        const std::size_t end = text.find(stop, at);
        if (end == std::string::npos) break;
        times.push_back(text.substr(at, end - at));
    }
    return times;
}

// How many tour lines of the console show their number, a last one cut
// short included.
static int count_announced(const std::string& console)
{
    const std::string marker = cp866(u8"Решение  ");
    constexpr std::size_t NUMBER_WIDTH = 6;
    int announced = 0;
    for (std::size_t at = console.find(marker); at != std::string::npos; at = console.find(marker, at + 1))
        if (at + marker.size() + NUMBER_WIDTH <= console.size()) ++announced;
    return announced;
}

interrupted_check check_interrupted_g1(const std::string& file, const std::string& console, interruption how)
{
    interrupted_check check{"", 0, count_announced(console)};
    const std::string header = expected_header();
    // Killed before the header was written: nothing was announced either.
    if (how == interruption::killed && file.empty() && check.announced == 0) return check;
    if (file.compare(0, header.size(), header) != 0) {
        check.wrong = "the header is not whole";
        return check;
    }
    constexpr std::size_t BLOCK_LINES = 51;  // title, 49 fields, empty line
    std::vector<std::string> block_texts;
    std::size_t at = header.size();
    while (at < file.size()) {
        std::size_t end = at;
        for (std::size_t line = 0; line < BLOCK_LINES && end != std::string::npos; ++line) {
            end = file.find("\r\n", end);
            if (end != std::string::npos) end += 2;
        }
        if (end == std::string::npos) {
            if (how != interruption::killed) {
                check.wrong = "the file ends in a partial block";
                return check;
            }
            break;  // SIGKILL may cut a write where it crosses a page; nothing can hold it off
        }
        block_texts.push_back(file.substr(at, end - at));
        at = end;
    }
    const std::vector<std::string> times =
        times_after(console, cp866(u8"найдено. Время работы = "), cp866(u8"  с\r\n"));
    if (how != interruption::terminal_interrupt && block_texts.size() > times.size() + REPORT_BATCH_TOURS) {
        check.wrong = "more than one batch of blocks ahead of the tours announced on the console";
        return check;
    }
    const std::vector<recorded_tour>& tours = g1_tours(block_texts.size());
    for (std::size_t i = 0; i < block_texts.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const std::vector<std::string> time = times_after(block_texts[i], "time = ", " s:");
        // The console line of the last block may not be written yet, or only in part.
        const bool on_console = i < times.size();
        if (time.size() != 1 || (on_console && time[0] != times[i])) {
            check.wrong = "block " + number + " has another time than the console's line";
            return check;
        }
        std::string expected = expected_block(static_cast<int>(i + 1), form_exp(tours[i].steps), tours[i].fields);
        expected.replace(expected.find("time = T") + 7, 1, time[0]);
        if (block_texts[i] != expected) {
            check.wrong = "block " + number + " is not tour " + number;
            return check;
        }
    }
    check.blocks = static_cast<int>(block_texts.size());
    return check;
}
