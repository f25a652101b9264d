// The command line: its options, its answers in place of the dialogue, and
// the usage errors, each refused before anything else happens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp866.h"
#include "frontier_count/board_tours.h"
#include "geometry/geometry.h"
#include "run/options.h"
#include "support/expected_run.h"
#include "support/program_run.h"

// Most of these tests run the built program in a fresh temporary folder and compare its exit
// status, standard output, standard error and results file with what is expected. Reading the
// command line for --count is checked in this process instead, through read_command_line. The
// results file is named after the start field, so whether it exists tells whether a search began.
// Runs that must still be searching when looked at are kept to one core and stopped after a set
// time, which shows as status -1. The last test reads the printed board back and counts one field
// of each symmetry class again with start_field_tours.
static bool exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Standard input holds valid answers for a1, so a program that went on to the dialogue would leave
// knight7a1r.txt behind. Its absence shows that these options end the program before any search.
TEST(CommandLine, HelpAndVersionGoToStandardOutput)
{
    // Just the first line of the usage text. Help output is matched by this start, so the text
    // below it may change freely, as long as it still names the options looked for at the end of
    // the test.
    const std::string usage_start = "Usage: knight7 [--no-wait] [FIELD [COUNT]]\n";
    struct {
        std::vector<std::string> args;
        std::string expected_start;
    } const cases[] = {
        {{"--help"}, usage_start},
        {{"-h"}, usage_start},
        {{"a1", "--help"}, usage_start},
        {{"--version"}, std::string("knight7 ") + KNIGHT7_VERSION + "\n"},
        {{"--no-wait", "--version", "a1"}, std::string("knight7 ") + KNIGHT7_VERSION + "\n"},
        // A unique start of a long option, and letters bundled.
        {{"--vers"}, std::string("knight7 ") + KNIGHT7_VERSION + "\n"},
        {{"--h", "a1"}, usage_start},
        {{"-hv"}, usage_start},
        {{"-nv"}, std::string("knight7 ") + KNIGHT7_VERSION + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " ...");
        // A folder for each case, so that a file left by one case cannot be taken for the work of
        // another.
        const std::string folder = make_temp_folder();
        const program_run run = run_knight7_with(folder, c.args, "a1\n1\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.console.substr(0, c.expected_start.size()), c.expected_start);
        // The version has to be the whole output, with nothing after its line end; the usage text
        // goes on after the part compared.
        if (c.expected_start != usage_start) {
            EXPECT_EQ(run.console, c.expected_start);
        }
        EXPECT_FALSE(exists(folder + "/knight7a1r.txt")) << "a run started";
    }
    const std::string folder = make_temp_folder();
    const program_run help = run_knight7_with(folder, {"--help"}, "");
    for (const char* option : {"--no-wait", "--help", "--version", "--count", "FIELD", "COUNT"})
        EXPECT_NE(help.console.find(option), std::string::npos) << option << " is not explained";
}

TEST(CommandLine, UsageErrorsSayWhatIsWrongAndEndWithStatus2)
{
    // Several cases fix an order or a limit. With --bogus before --help the error wins, although
    // --help alone succeeds. "-3" is an unknown option until "--" has been seen, and a bad count
    // after it. 2147483648 is one more than the largest 32-bit signed integer, so it is refused
    // although it is all digits.
    struct {
        std::vector<std::string> args;
        std::string what;
    } const cases[] = {
        {{"--bogus"}, "unknown option: '--bogus'"},
        {{"-x", "a1"}, "unknown option: '-x'"},
        {{"h1"}, "bad field: 'h1'"},
        {{"a8"}, "bad field: 'a8'"},
        {{"a0"}, "bad field: 'a0'"},
        {{"A1"}, "bad field: 'A1'"},
        {{"a12"}, "bad field: 'a12'"},
        {{""}, "bad field: ''"},
        {{"a1", "0"}, "bad count: '0'"},
        {{"a1", "-3"}, "unknown option: '-3'"},
        {{"a1", "+3"}, "bad count: '+3'"},
        {{"a1", "3x"}, "bad count: '3x'"},
        {{"a1", "2147483648"}, "bad count: '2147483648'"},
        {{"a1", "99999999999"}, "bad count: '99999999999'"},
        {{"a1", "3", "4"}, "too many arguments: '4'"},
        {{"a1", "--bogus", "--help"}, "unknown option: '--bogus'"},
        {{"-nx"}, "unknown option: '-x'"},
        {{"--no-wait=yes"}, "option '--no-wait' takes no value"},
        {{"--versions"}, "unknown option: '--versions'"},
        {{"---help"}, "unknown option: '---help'"},
        // After "--" every argument is an answer.
        {{"--", "--help"}, "bad field: '--help'"},
        {{"a1", "--", "-3"}, "bad count: '-3'"},
        {{"-", "a1"}, "bad field: '-'"},
        {{"--count", "h9"}, "bad field: 'h9'"},
        {{"--count="}, "bad field: ''"},
        {{"--count", "e3", "5"}, "--count takes no other FIELD or COUNT: '5'"},
        {{"a1", "--count", "3"}, "--count takes no other FIELD or COUNT: '3'"},
        {{"--count=e3", "a1"}, "--count takes no other FIELD or COUNT: 'a1'"},
        {{"--count=e3", "--count", "--", "b2"}, "--count takes no other FIELD or COUNT: 'b2'"},
        {{"--counts"}, "unknown option: '--counts'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = make_temp_folder();
        const program_run run = run_knight7_with(folder, c.args, "a1\n1\n");
        EXPECT_EQ(run.status, 2);
        // Even the dialogue's banner would show here, so the arguments have to be checked before
        // anything is printed.
        EXPECT_EQ(run.console, "") << "written before the arguments were checked";
        // rfind with position 0 can match at the very start and nowhere else, so this asks whether
        // the text begins with the message. What follows it is free, apart from the mention of
        // --help checked next.
        EXPECT_EQ(run.errors.rfind("knight7: " + c.what, 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("--help"), std::string::npos) << "no hint to --help";
        EXPECT_FALSE(exists(folder + "/knight7a1r.txt")) << "a run started";
    }
}

// --count counts the one FIELD given, among the answers or attached with
// '='; without one, every field.
TEST(CommandLine, CountTakesTheFieldGiven)
{
    // The field stays empty where it is not compared: for a count of the whole board, and for the
    // case in which --help wins over --count.
    struct {
        std::vector<const char*> args;
        command_action action;
        bool whole_board;
        const char* field;
    } const cases[] = {
        {{"--count"}, COUNT_ACTION, true, ""},
        {{"--count", "e3"}, COUNT_ACTION, false, "e3"},
        {{"--count=a2"}, COUNT_ACTION, false, "a2"},
        {{"--count", "--no-wait"}, COUNT_ACTION, true, ""},
        {{"--no-wait", "--count", "g7"}, COUNT_ACTION, false, "g7"},
        {{"--count", "e3", "--count"}, COUNT_ACTION, false, "e3"},
        {{"a1", "--count"}, COUNT_ACTION, false, "a1"},
        {{"--cou=b2", "-n"}, COUNT_ACTION, false, "b2"},
        {{"--count", "e3", "--help"}, HELP_ACTION, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]) + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // The program's name takes place 0, as in main's arguments, and the arguments of the case
        // follow it.
        std::vector<const char*> argv = {"knight7"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const command_line line = read_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.action, c.action);
        // Another action leaves nothing more to compare: what the line says of the field matters
        // to a count alone.
        if (c.action != COUNT_ACTION) continue;
        EXPECT_EQ(line.count_whole_board, c.whole_board);
        if (!c.whole_board) {
            // Letter and digit are two separate characters; 'e' and '3' join to "e3" for the
            // comparison.
            EXPECT_EQ(std::string({line.letter, line.digit}), c.field);
        }
    }
}

// The console of a dialogue run without its three questions.
static std::string without_questions(std::string console)
{
    const std::string dialogue = expected_dialogue();
    // The questions run from the first "Введите" to the end of the expected dialogue, and what
    // stands before them is kept. The word has to occur there: without it the position would be
    // npos and the substr below would throw.
    const std::size_t questions_at = dialogue.find(cp866(u8"Введите"));
    const std::size_t at = console.find(dialogue.substr(questions_at));
    // A console without the questions comes back unchanged, so a dialogue that asked something
    // else fails the caller's comparison rather than being cut in the wrong place.
    if (at != std::string::npos) console.erase(at, dialogue.size() - questions_at);
    return console;
}

// Every case runs twice, once with the answers typed and once with them as arguments. Console and
// file must then agree, apart from the times and the questions. The case with g1 alone is compared
// with a typed count of 1, which fixes the default.
TEST(CommandLine, AnswersOnTheCommandLineRunAsIfTyped)
{
    struct {
        std::vector<std::string> args;
        std::string typed;
        std::string file;
    } const cases[] = {
        {{"a1", "3", "--no-wait"}, "a1\n3\n", "knight7a1r.txt"},
        {{"--no-wait", "g1"}, "g1\n1\n", "knight7g1r.txt"},
        {{"b6", "2"}, "b6\n2\n", "knight7b6r.txt"},
        {{"-n", "--", "g7", "2"}, "g7\n2\n", "knight7g7r.txt"},
        {{"d4", "--no-w", "--", "2"}, "d4\n2\n", "knight7d4r.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both runs write a file of the same name, so they need separate folders.
        const std::string dialogue_folder = make_temp_folder(), command_folder = make_temp_folder();
        const program_run dialogue = run_knight7(dialogue_folder, c.typed);
        // Standard input is not read: these answers would give another run.
        const program_run command = run_knight7_with(command_folder, c.args, "c3\n5\n");
        EXPECT_EQ(command.status, 0);
        EXPECT_EQ(command.errors, "");
        EXPECT_EQ(mask_times(command.console), mask_times(without_questions(dialogue.console)));
        EXPECT_EQ(mask_times(read_whole_file(command_folder + "/" + c.file)),
                  mask_times(read_whole_file(dialogue_folder + "/" + c.file)));
        EXPECT_FALSE(exists(command_folder + "/knight7c3r.txt"));
    }
}

// A directory where the file should be: refused as root too.
TEST(ResultsFile, UnwritableFileIsSaidAtOnceAndAgainAtTheEnd)
{
    const std::string early =
        "knight7: knight7d2r.txt: cannot open: Is a directory; the tours are shown on the console only\n";
    {
        // d2 on one core takes many seconds before its first tour.
        const std::string folder = make_temp_folder();
        ASSERT_EQ(mkdir((folder + "/knight7d2r.txt").c_str(), 0755), 0);
        const program_run run = run_knight7_with(folder, {"d2"}, "", 2000, keep_to_one_core);
        EXPECT_EQ(run.status, -1) << "the search ended before it was stopped";
        // This run was stopped in mid-search, so the one line here must have been written early,
        // not along with a report at the end.
        EXPECT_EQ(run.errors, early);
        EXPECT_EQ(run.console,
                  std::string(cp866(u8"Путь обхода конём всех 49 клеток шахматной доски размера 7x7. Рекурсия\r\n")));
    }
    const std::string folder = make_temp_folder();
    ASSERT_EQ(mkdir((folder + "/knight7a1r.txt").c_str(), 0755), 0);
    const program_run run = run_knight7(folder, "a1\n3\n");
    // The three tours and the totals are shown in full, yet the status is 1, because the file
    // asked for could not be written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              std::string("knight7: knight7a1r.txt: cannot open: Is a directory; the tours are shown on the "
                          "console only\n") +
                  "knight7: the results were not saved in knight7a1r.txt: cannot open: Is a directory\n");
    EXPECT_EQ(mask_times(run.console), expected_dialogue() + expected_tour_line(1) + expected_tour_line(2) +
                                           expected_tour_line(3) +
                                           cp866(u8"Время работы  =   T    с\r\nСделано всего пробных ходов конём: "
                                                 u8"1.43768e+007\r\n"));
}

static const std::string LOCKED_EARLY =
    "knight7: knight7a1r.txt: being written by another run of knight7; the tours are shown on the console only\n";

// The test itself plays the other run by holding the lock on the results file while the program
// searches from a1.
TEST(ResultsFile, AFileLockedByAnotherRunIsLeftWhole)
{
    const std::string folder = make_temp_folder();
    const std::string path = folder + "/knight7a1r.txt";
    const std::string first_run = "the first run's header\r\n";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, first_run.data(), first_run.size()), static_cast<ssize_t>(first_run.size()));
        close(fd);
    }
    // An flock lock belongs to the open file, not to the process or the path, so the program's own
    // open of the same path meets it as a stranger's. A descriptor opened for reading is enough to
    // take it.
    const int lock = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const program_run run = run_knight7_with(folder, {"a1", "3"}, "");
    // Closing the descriptor gives the lock up, so this has to wait until the run has ended.
    close(lock);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, LOCKED_EARLY +
                              "knight7: the results were not saved in knight7a1r.txt: being written by another run "
                              "of knight7\n");
    EXPECT_NE(run.console.find(expected_tour_line(3).substr(0, 20)), std::string::npos) << "the tours were not shown";
    // The old text, byte for byte: emptying the file on opening it, before trying the lock, would
    // fail here.
    EXPECT_EQ(read_whole_file(path), first_run);
}

// Two real runs: the second, started while the first searches, neither
// empties the file nor writes to it, and the first still holds its lock.
// a2, which has no tour, counts for a minute on one core (d2 may find its
// first tour there in less than the 4 s the first run is given).
TEST(ResultsFile, ASecondRunFromTheSameFieldLeavesTheFirstOnesFile)
{
    const std::string folder = make_temp_folder();
    const std::string path = folder + "/knight7a2r.txt";
    program_run first{};
    // The thread fills first through a reference, so its result may be read only after the join
    // below. The limit of 4000 ms has to outlast the second run's 1000 ms and the checks after it.
    std::thread first_thread([&] { first = run_knight7_with(folder, {"a2"}, "", 4000, keep_to_one_core); });
    const std::string header = expected_header();
    // Waits up to five seconds, in steps of 10 ms, for the header to appear. The second run must
    // not start before the first has its file open, or it could take the lock itself.
    for (int waited = 0; waited < 5000 && read_whole_file(path) != header; waited += 10) usleep(10000);
    ASSERT_EQ(read_whole_file(path), header);
    const program_run second = run_knight7_with(folder, {"a2"}, "", 1000, keep_to_one_core);
    EXPECT_EQ(second.errors,
              "knight7: knight7a2r.txt: being written by another run of knight7; the tours are shown "
              "on the console only\n");
    EXPECT_EQ(read_whole_file(path), header);
    // A new open of the file, so this lock attempt competes with the first run's; LOCK_NB makes it
    // fail at once instead of waiting.
    const int probe = open(path.c_str(), O_RDONLY);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the first run does not hold its lock any more";
    close(probe);
    first_thread.join();
    EXPECT_EQ(first.status, -1) << "the first run ended before the second was done";
}

// The board of every field's tours as the program writes it, read back: a
// rank's digit and seven figures a line, rank 7 first.
static board_tour_counts read_board(std::istringstream& lines)
{
    board_tour_counts board{};
    for (int digit = BOARD_SIDE; digit >= 1; --digit) {
        // A failed read leaves this at 0, which is no rank from 7 to 1, so output that is cut
        // short is noticed at the check below.
        int rank = 0;
        lines >> rank;
        EXPECT_EQ(rank, digit);
        for (int letter = 1; letter <= BOARD_SIDE; ++letter) lines >> board[field_index(letter, digit)];
    }
    return board;
}

// Each class of fields that the board's symmetries carry onto each other
// is counted once: one field of each, other than the one counted, is
// counted here on its own against the board's figure.
TEST(CountOption, EveryFieldsToursAddUpToThePublishedTotal)
{
    constexpr std::uint64_t PUBLISHED = 165575218320ULL;  // directed open knight's tours of 7x7
    const std::string folder = make_temp_folder();
    const program_run run = run_knight7_with(folder, {"--count"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file was written";
    const std::string heading = cp866(u8"Решений с каждого поля:\r\n");
    // Stops the test here if the heading differs, since the board is read from the text right
    // after it.
    ASSERT_EQ(run.console.substr(0, heading.size()), heading);
    std::istringstream lines(run.console.substr(heading.size()));
    const board_tour_counts board = read_board(lines);
    std::string letters;
    // std::ws skips the end of the last rank's line and the indent before the letters. getline
    // then drops the line feed but keeps the carriage return, hence the \r in the expected text.
    std::getline(lines >> std::ws, letters);
    EXPECT_EQ(letters, "a           b           c           d           e           f           g\r");
    std::string rest;
    // The text holds no null character, so this takes all that is left, line ends included, and
    // anything printed after the time would show.
    std::getline(lines, rest, '\0');
    EXPECT_EQ(mask_times(rest), std::string(cp866(u8"Всего решений: 165575218320\r\nВремя работы  =   T    с\r\n")));
    std::uint64_t total = 0;
    for (int field = 0; field < FIELD_COUNT; ++field) {
        total += board[field];
        // A knight changes colour with every move, so a tour of 49 fields has 25 of one colour and
        // 24 of the other and must start on the colour with 25. Fields outside EVEN_FIELDS
        // therefore have no tours.
        if (!(EVEN_FIELDS & bit_of(field))) {
            EXPECT_EQ(board[field], 0u) << "field " << field;
        }
    }
    EXPECT_EQ(total, PUBLISHED);
    // The last field of each class, which the board took from the first.
    bool seen[FIELD_COUNT] = {};
    int classes = 0;
    // Going down from the highest index meets the last field of a class first; seen, kept under
    // the class's own field, then skips the rest of that class.
    for (int field = FIELD_COUNT - 1; field >= 0; --field) {
        const int counted = symmetry_class_field(field);
        if (!(EVEN_FIELDS & bit_of(field)) || seen[counted]) continue;
        seen[counted] = true;
        EXPECT_EQ(start_field_tours(field), board[field]) << "field " << field << ", counted as " << counted;
        ++classes;
    }
    // The 25 fields of the starting colour fall into classes of 1 (the centre), 4, 4, 4, 4 and 8
    // fields, six in all.
    EXPECT_EQ(classes, 6);
}
