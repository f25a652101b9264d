#include "run/options.h"

#include <string_view>

#include "geometry/board_size.h"

static const char LAST_LETTER = static_cast<char>('a' + BOARD_SIDE - 1);
static const char LAST_DIGIT = static_cast<char>('0' + BOARD_SIDE);

static bool read_field(std::string_view text, command_line& line)
{
    if (text.size() != 2 || text[0] < 'a' || text[0] > LAST_LETTER || text[1] < '1' || text[1] > LAST_DIGIT)
        return false;
    line.letter = text[0];
    line.digit = text[1];
    return true;
}

// Decimal digits only, from 1 to the largest signed 32-bit number.
static bool read_count(std::string_view text, command_line& line)
{
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT32_MAX) return false;
    line.count = static_cast<std::int32_t>(value);
    return true;
}

static command_line usage_error(std::string what)
{
    command_line line;
    line.action = USAGE_ERROR;
    line.error = std::move(what);
    return line;
}

// The first FIELD, then COUNT, in that order.
static std::string take_positional(std::string_view arg, int position, command_line& line)
{
    if (position == 0 && !read_field(arg, line))
        return "bad field: '" + std::string(arg) + "' (a letter a.." + LAST_LETTER + " and a digit 1.." + LAST_DIGIT +
               ", as a1)";
    if (position == 1 && !read_count(arg, line))
        return "bad count: '" + std::string(arg) + "' (a whole number from 1 to 2147483647)";
    if (position >= 2) return "too many arguments: '" + std::string(arg) + "'";
    return "";
}

static constexpr std::string_view COUNT_OPTION = "--count";

static bool is_count_option(std::string_view arg)
{
    return arg == COUNT_OPTION || (arg.starts_with(COUNT_OPTION) && arg[COUNT_OPTION.size()] == '=');
}

// --count [FIELD], or --count=FIELD: the field is the next argument unless
// that is an option; without one, every field. Moves `i` past the field it
// takes; the error, if any.
static std::string take_count_option(int argc, const char* const* argv, int& i, command_line& line)
{
    const std::string_view arg = argv[i];
    const bool attached = arg.size() > COUNT_OPTION.size();
    const bool follows = !attached && i + 1 < argc && argv[i + 1][0] != '-';
    line.count_whole_board = !attached && !follows;
    if (line.count_whole_board) return "";
    const std::string_view field = attached ? arg.substr(COUNT_OPTION.size() + 1) : std::string_view(argv[++i]);
    return take_positional(field, 0, line);
}

static command_line count_with_positional(std::string_view arg)
{
    return usage_error("--count takes no other FIELD or COUNT: '" + std::string(arg) + "'");
}

// The first of --help and --version ends the reading; so does the first error.
command_line read_command_line(int argc, const char* const* argv)
{
    command_line line;
    int positional = 0;
    bool counting = false;
    std::string_view first_positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") line.action = HELP_ACTION;
        if (arg == "--version") line.action = VERSION_ACTION;
        if (line.action != RUN_ACTION) return line;
        if (arg == "--no-wait") {
            line.no_wait = true;
        } else if (is_count_option(arg)) {
            counting = true;
            const std::string error = take_count_option(argc, argv, i, line);
            if (!error.empty()) return usage_error(error);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option: '" + std::string(arg) + "'");
        } else if (counting) {
            return count_with_positional(arg);
        } else {
            if (positional == 0) first_positional = arg;
            const std::string error = take_positional(arg, positional++, line);
            if (!error.empty()) return usage_error(error);
        }
    }
    if (counting && positional > 0) return count_with_positional(first_positional);
    if (counting) line.action = COUNT_ACTION;
    line.answers_given = positional > 0;
    return line;
}

std::string usage_text()
{
    return std::string(
        "Usage: knight7 [--no-wait] [FIELD [COUNT]]\n"
        "       knight7 --count [FIELD]\n"
        "Searches for knight's tours of the 7x7 board (courses through all 49 fields)\n"
        "from the start FIELD (a letter a..g and a digit 1..7, as a1), shows the first\n"
        "COUNT of them (1 when left out) and writes them to knight7FIELDr.txt in the\n"
        "current folder, which it starts afresh.\n"
        "Without FIELD it asks for the letter, the digit and the count.\n"
        "\n"
        "  --no-wait   end after the totals without waiting for a key\n"
        "  -h, --help  show this help and end\n"
        "  --version   show the version and end\n"
        "  --count [FIELD]\n"
        "              count the tours from FIELD, without a search or a file, and\n"
        "              the trial moves of a search for all of them; without FIELD,\n"
        "              the tours from every field as a board, and their total\n");
}

std::string version_text() { return std::string("knight7 ") + KNIGHT7_VERSION + "\n"; }
