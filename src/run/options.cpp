#include "run/options.h"

#include <string_view>
#include <vector>

#include "geometry/board_size.h"

// Both limits follow the board: a side of 7 gives 'g' here and '7' below.
static const char LAST_LETTER = static_cast<char>('a' + BOARD_SIDE - 1);
static const char LAST_DIGIT = static_cast<char>('0' + BOARD_SIDE);

static bool read_field(std::string_view text, command_line& line)
{
    // The size is tested first, so an empty or one-character argument is refused before its
    // characters are read.
    if (text.size() != 2 || text[0] < 'a' || text[0] > LAST_LETTER || text[1] < '1' || text[1] > LAST_DIGIT)
        return false;
    line.letter = text[0];
    line.digit = text[1];
    return true;
}

// Decimal digits only, from 1 to the largest signed 32-bit number.
static bool read_count(std::string_view text, command_line& line)
{
    // Ten digits are enough for 2147483647 and keep the sum below far from overflow. Leading zeros
    // use up this length too: "0000000001" is 1, but one more zero is refused.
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

// What each option does to the command line: "" when all is well, otherwise
// what is wrong with its value.
static std::string ask_for_help(command_line& line, std::string_view)
{
    line.action = HELP_ACTION;
    return "";
}

static std::string ask_for_version(command_line& line, std::string_view)
{
    line.action = VERSION_ACTION;
    return "";
}

static std::string end_without_wait(command_line& line, std::string_view)
{
    line.no_wait = true;
    return "";
}

static std::string take_positional(std::string_view arg, int position, command_line& line);

// --count, or --count=FIELD; a FIELD among the answers serves as well, and
// without one every field is counted (read_command_line).
static std::string ask_for_count(command_line& line, std::string_view value)
{
    line.count_asked = true;
    if (value.data() == nullptr) return "";  // no "=": the field, if any, comes as an answer
    line.count_field_attached = true;
    return take_positional(value, 0, line);
}

// The options, read the way getopt_long reads them: `--name`, or any start
// of the name that no other option shares (`--vers`); `-x` for those with a
// letter, several in one argument (`-nv`); a value as `--name=VALUE`,
// `--name VALUE`, `-xVALUE` or `-x VALUE`; `--` ends the options. To add
// one: a row here, a function above that sets it, a line of the usage text.
enum option_value { NO_VALUE, VALUE, ATTACHED_VALUE };  // the last only as --name=VALUE

struct option_rule {
    const char* name;
    char letter;  // 0 for none
    option_value takes_value;
    std::string (*apply)(command_line& line, std::string_view value);
};

static const option_rule OPTIONS[] = {
    {"no-wait", 'n', NO_VALUE, end_without_wait},
    {"help", 'h', NO_VALUE, ask_for_help},
    {"version", 'v', NO_VALUE, ask_for_version},
    {"count", 0, ATTACHED_VALUE, ask_for_count},
};

static command_line usage_error(std::string what)
{
    // Starts from a fresh record, so nothing accepted before the error, such as a field or
    // --no-wait, reaches the caller.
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

// The arguments still to read; `next` is the one after the current.
struct argument_list {
    int count;
    const char* const* values;
    int next;
};

// The value of an option that takes one and has none in its own argument:
// the next argument, which is then used up.
static bool take_next_argument(argument_list& args, std::string_view& value)
{
    if (args.next >= args.count) return false;
    value = args.values[args.next++];
    return true;
}

// The rule whose name is `name` or the only one that starts with it.
static std::string find_long_option(std::string_view arg, std::string_view name, const option_rule*& found)
{
    std::vector<const option_rule*> starting;
    for (const option_rule& rule : OPTIONS) {
        const std::string_view rule_name = rule.name;
        if (rule_name == name) {
            found = &rule;
            return "";
        }
        if (!name.empty() && rule_name.substr(0, name.size()) == name) starting.push_back(&rule);
    }
    if (starting.size() == 1) {
        found = starting[0];
        return "";
    }
    if (starting.empty()) return "unknown option: '" + std::string(arg) + "'";
    std::string which;
    for (const option_rule* rule : starting) which += std::string(which.empty() ? "" : ", ") + "--" + rule->name;
    return "ambiguous option: '" + std::string(arg) + "' (" + which + ")";
}

// `arg` is "--name" or "--name=VALUE".
static std::string take_long_option(std::string_view arg, argument_list& args, command_line& line)
{
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const option_rule* rule = nullptr;
    const std::string error = find_long_option(arg.substr(0, equals), name, rule);
    if (!error.empty()) return error;
    std::string_view value;
    if (equals != std::string_view::npos) {
        if (rule->takes_value == NO_VALUE) return "option '--" + std::string(rule->name) + "' takes no value";
        value = arg.substr(equals + 1);
    } else if (rule->takes_value == VALUE && !take_next_argument(args, value)) {
        return "option '--" + std::string(rule->name) + "' needs a value";
    }
    return rule->apply(line, value);
}

// "unknown option: '-x'" and the like, built in place (GCC 12 warns of an
// overlap that is not there when a literal is added to a string of one).
static std::string about_letter(const char* before, char letter, const char* after)
{
    std::string text = before;
    text += letter;
    return text += after;
}

// `arg` is "-" and letters; an option with a value takes the rest of the
// argument, or else the next argument.
static std::string take_short_options(std::string_view arg, argument_list& args, command_line& line)
{
    for (std::size_t at = 1; at < arg.size() && line.action == RUN_ACTION; ++at) {
        const option_rule* rule = nullptr;
        for (const option_rule& candidate : OPTIONS)
            if (candidate.letter == arg[at]) rule = &candidate;
        if (!rule) return about_letter("unknown option: '-", arg[at], "'");
        if (rule->takes_value != VALUE) {
            const std::string error = rule->apply(line, "");
            if (!error.empty()) return error;
            continue;
        }
        std::string_view value = arg.substr(at + 1);
        if (value.empty() && !take_next_argument(args, value))
            return about_letter("option '-", arg[at], "' needs a value");
        return rule->apply(line, value);
    }
    return "";
}

// --count with the FIELD whose tours to count, as an answer or attached,
// and nothing else to answer.
static command_line counting_line(command_line line, int positional, const std::string_view* answers_given)
{
    const int answers = positional + (line.count_field_attached ? 1 : 0);
    const std::string_view extra = answers_given[line.count_field_attached ? 0 : 1];
    if (answers > 1) return usage_error("--count takes no other FIELD or COUNT: '" + std::string(extra) + "'");
    line.action = COUNT_ACTION;
    line.count_whole_board = answers == 0;
    return line;
}

// Options and arguments in any order, read from the left: the first of
// --help and --version ends the reading; so does the first error.
command_line read_command_line(int argc, const char* const* argv)
{
    command_line line;
    int positional = 0;
    std::string_view answers[2];  // the first two, for --count's message
    bool options_ended = false;
    argument_list args{argc, argv, 1};
    while (args.next < argc && line.action == RUN_ACTION) {
        const std::string_view arg = argv[args.next++];
        std::string error;
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            if (positional < 2) answers[positional] = arg;
            error = take_positional(arg, positional++, line);
        } else if (arg == "--") options_ended = true;
        else if (arg[1] == '-') error = take_long_option(arg, args, line);
        else error = take_short_options(arg, args, line);
        if (!error.empty()) return usage_error(error);
    }
    if (line.action == RUN_ACTION && line.count_asked) return counting_line(line, positional, answers);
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
        "  -n, --no-wait   end after the totals without waiting for a key\n"
        "  -h, --help      show this help and end\n"
        "  -v, --version   show the version and end\n"
        "  --count [FIELD]\n"
        "                  count the tours from FIELD, without a search or a file, and\n"
        "                  the trial moves of a search for all of them; without FIELD,\n"
        "                  the tours from every field as a board, and their total\n"
        "\n"
        "A long option may be shortened to any start that no other one shares\n"
        "(--vers); \"--\" ends the options.\n");
}

std::string version_text() { return std::string("knight7 ") + KNIGHT7_VERSION + "\n"; }
