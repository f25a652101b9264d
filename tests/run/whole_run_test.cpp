#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp866.h"
#include "support/expected_run.h"
#include "support/interrupted_run.h"
#include "support/known_tours.h"
#include "support/program_run.h"

static const std::string DIALOGUE = expected_dialogue();
static const std::string HEADER = expected_header();

struct expected_forms {
    std::vector<const char*> block_steps;  // "%e" of the steps at each report
    const char* total_steps;               // "%e" of the final steps
    const char* console_steps;             // the stream's default form
};

static const expected_forms FORMS[] = {
    {{"3.758700e+004"}, "3.763600e+004", "37636"},
    {{"1.430231e+007"}, "1.430236e+007", "1.43024e+007"},
    {{"1.430231e+007", "1.431941e+007", "1.437679e+007"}, "1.437683e+007", "1.43768e+007"},
    {{"2.659830e+005", "1.499253e+006"}, "1.499302e+006", "1.4993e+006"},
};

static std::string expected_file(const known_run& run, const expected_forms& forms)
{
    std::string text = HEADER;
    for (std::size_t t = 0; t < run.tours.size(); ++t)
        text += expected_block(static_cast<int>(t + 1), forms.block_steps[t], split_fields(run.tours[t]));
    return text + "The total time  =   T    seconds\r\nNumbers of solutions =  " + std::to_string(run.wanted) +
           "\r\nThe total numbers of steps =  " + forms.total_steps + "\r\n";
}

static std::string expected_console(const known_run& run, const expected_forms& forms)
{
    std::string text = DIALOGUE;
    for (std::size_t t = 0; t < run.tours.size(); ++t) text += expected_tour_line(static_cast<int>(t + 1));
    return text + expected_totals(forms.console_steps, std::string("knight7") + run.start + "r.txt");
}

static std::string answers(const known_run& run)
{
    return std::string(run.start) + "\n" + std::to_string(run.wanted) + "\n";
}

// A loaded machine may take ten seconds or more: those times must compare
// as the short ones do, and numbers of other forms are left alone.
TEST(WholeRun, TimesOfEveryLengthAreMaskedAlike)
{
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"= 1.234  s\r\n", "= T  s\r\n"},
        {"= 18.904  s\r\n", "= T  s\r\n"},
        {"=   1.234    seconds", "=   T    seconds"},
        {"=  18.905    seconds", "=   T    seconds"},
        {"=  123.456    seconds", "=   T    seconds"},
        {"time = 12.500 s:", "time = T s:"},
        {"steps =  1.430231e+007", "steps =  1.430231e+007"},
        {"v1.2345 and 1.23", "v1.2345 and 1.23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_times(c.text), c.masked) << c.text;
        EXPECT_EQ(find_times(c.text).size(), std::string(c.masked).find('T') == std::string::npos ? 0u : 1u) << c.text;
    }
}

TEST(WholeRun, ConsoleAndFileHoldExactlyTheExpectedBytes)
{
    for (std::size_t i = 0; i < KNOWN_RUNS.size(); ++i) {
        const known_run& run = KNOWN_RUNS[i];
        SCOPED_TRACE(std::string(run.start) + " with " + std::to_string(run.wanted));
        const std::string folder = make_temp_folder();
        const program_run result = run_knight7(folder, answers(run));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(mask_times(result.console), expected_console(run, FORMS[i]));
        const std::string file = read_whole_file(folder + "/knight7" + run.start + "r.txt");
        EXPECT_EQ(mask_times(file), expected_file(run, FORMS[i]));
        EXPECT_EQ(find_times(result.console), find_times(file)) << "each report's time is the same on both";
        EXPECT_EQ(find_times(file).size(), run.tours.size() + 1);
    }
}

TEST(WholeRun, FileBeginsAsShownForA1)
{
    const std::string folder = make_temp_folder();
    ASSERT_EQ(run_knight7(folder, "a1\n1\n").status, 0);
    const std::string file = mask_times(read_whole_file(folder + "/knight7a1r.txt"));
    const std::string beginning = HEADER +
                                  "The solution      1,  step = 1.430231e+007,  time = T s:\r\n"
                                  " 1  a1   1\r\n 2  b3  10\r\n 3  c5  19\r\n 4  d7  28\r\n 5  f6  41\r\n";
    const std::string ending = "The total numbers of steps =  1.430236e+007\r\n";
    EXPECT_EQ(file.substr(0, beginning.size()), beginning);
    EXPECT_NE(file.find("49  a7   7\r\n\r\nThe total time"), std::string::npos);
    ASSERT_GT(file.size(), ending.size());
    EXPECT_EQ(file.substr(file.size() - ending.size()), ending);
}

TEST(WholeRun, SecondRunFromTheSameFieldStartsTheFileAfresh)
{
    const std::string folder = make_temp_folder();
    ASSERT_EQ(run_knight7(folder, "g1\n1\n").status, 0);
    const std::string first = mask_times(read_whole_file(folder + "/knight7g1r.txt"));
    ASSERT_EQ(run_knight7(folder, "g1\n1\n").status, 0);
    EXPECT_EQ(mask_times(read_whole_file(folder + "/knight7g1r.txt")), first);
    ASSERT_EQ(run_knight7(folder, "a1\n1\n").status, 0);
    EXPECT_EQ(mask_times(read_whole_file(folder + "/knight7g1r.txt")), first) << "another field, another file";
}

TEST(WholeRun, InputEndingEarlyStopsWithAMessageAndNoFile)
{
    for (const char* input : {"", "g", "g1", "g1 0", "xyz", "g1 abc"}) {
        SCOPED_TRACE(input);
        const std::string folder = make_temp_folder();
        const program_run result = run_knight7(folder, input, 10);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "knight7: standard input ended before all three answers were given\n");
        EXPECT_EQ(access((folder + "/knight7g1r.txt").c_str(), F_OK), -1);
    }
}

// The results file cannot be written: the run still reports on the console but
// does not claim the tours were saved, says why, and ends with status 1.
static int held_by_test = -1;

TEST(WholeRun, UnwritableResultsFileIsReportedNotClaimed)
{
    struct unwritable {
        const char* why;
        void (*make)(const std::string& path);
        const char* reason;
    };
    const unwritable cases[] = {
        {"a folder in its place", [](const std::string& path) { mkdir(path.c_str(), 0700); }, "Is a directory"},
        {"a device in its place", [](const std::string& path) { (void)!symlink("/dev/full", path.c_str()); },
         "is not a regular file"},
        // Another run writing to the same device is no rival: the device is
        // refused for what it is, not said to be in another run's hands.
        {"a device another run holds",
         [](const std::string& path) {
             (void)!symlink("/dev/full", path.c_str());
             held_by_test = open("/dev/full", O_RDONLY);
             (void)!flock(held_by_test, LOCK_EX | LOCK_NB);
         },
         "is not a regular file"},
        // Opening a FIFO without a reader would wait for one for ever.
        {"a FIFO in its place", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, "is not a regular file"},
        // The test holds the reading end itself, open before the run starts:
        // a reading child could still be waiting for a writer when the
        // program has refused the file, and would then wait for ever.
        {"a FIFO with a reader",
         [](const std::string& path) {
             mkfifo(path.c_str(), 0600);
             held_by_test = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         },
         "is not a regular file"},
    };
    for (const unwritable& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = make_temp_folder();
        c.make(folder + "/knight7g1r.txt");
        const program_run result = run_knight7(folder, "g1\n1\n", 20);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(mask_times(result.console), DIALOGUE + expected_tour_line(1) +
                                                  cp866(u8"Время работы  =   T    с\r\n") +
                                                  cp866(u8"Сделано всего пробных ходов конём: 37636\r\n"));
        EXPECT_NE(result.errors.find("knight7g1r.txt"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        if (held_by_test >= 0) close(held_by_test);
        held_by_test = -1;
    }
}

// The disk fills up in the middle of a piece: that piece is taken out again,
// so the file holds the header and whole blocks only, and the message says
// how much of the run the file holds.
TEST(WholeRun, DiskFullInTheMiddleOfAPieceLeavesWholeBlocks)
{
    const std::string block = expected_block(1, "3.758700e+004", split_fields(KNOWN_RUNS[0].tours[0]));
    const long block_size = static_cast<long>(block.size() + 4);  // "T" stands for a time of 5 characters
    struct full_at {
        const char* why;
        long whole_blocks;  // the limit falls this many blocks after the header...
        long extra_bytes;   // ...and this many bytes into the next piece
        const char* holds;
    };
    // The console's own file is under the same limit: it needs about 600 bytes.
    const full_at cases[] = {
        {"in block 1", 0, block_size - 50, "holds none of the tours"},
        {"in block 2", 1, block_size / 2, "holds only the first tour"},
        {"in block 3", 2, block_size / 2, "holds only the first 2 tours"},
        {"in the summary", 5, 20, "holds all 5 tours but not the summary"},
    };
    for (const full_at& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = make_temp_folder();
        const long limit = static_cast<long>(HEADER.size()) + c.whole_blocks * block_size + c.extra_bytes;
        const program_run result = run_knight7_file_limit(folder, "g1\n5\n", limit);
        EXPECT_EQ(result.status, 1) << "a file-size limit must not end the run";
        const std::string loss = std::string("knight7: knight7g1r.txt ") + c.holds + ": cannot write: File too large";
        const std::string at_once = loss + "; the later tours are shown on the console only\n";
        EXPECT_EQ(result.errors, (c.whole_blocks < 5 ? at_once : "") + loss + "\n")
            << "said at once when a tour's piece fails, and again at the end";
        EXPECT_NE(result.console.find(cp866(u8"Сделано всего пробных ходов конём: ")), std::string::npos)
            << "the run goes on to its totals";
        const std::string file = read_whole_file(folder + "/knight7g1r.txt");
        const interrupted_check check = check_interrupted_g1(file, result.console);
        EXPECT_EQ(check.wrong, "");
        EXPECT_EQ(check.blocks, c.whole_blocks);
        EXPECT_EQ(file.size(), HEADER.size() + c.whole_blocks * block_size);
        EXPECT_EQ(result.console.find(cp866(u8"Решения сохранены")), std::string::npos);
    }
}

// A console that nobody reads (a pager, a paused terminal) stalls the run in
// the console write of its tour lines, those of tours settled together. The
// blocks of those tours are in the file already, so a signal then loses
// nothing the console announced, whether or not a part of a line reached
// the console. The write may have given some of its lines already: the
// stalled call holds the rest.
TEST(WholeRun, FileLeadsAStalledConsole)
{
    const std::string folder = make_temp_folder();
    const stalled_run stalled = run_knight7_stalled_console(folder, "g1\n100000\n", SIGTERM);
    EXPECT_EQ(stalled.run.status, -1) << "the run ended before the signal";
    const std::string marker = cp866(u8"Решение  ");
    const std::size_t line = stalled.blocked_write.find(marker);
    ASSERT_NE(line, std::string::npos) << "not stalled in tour lines";
    ASSERT_EQ(stalled.blocked_write.compare(line + marker.size() + 6, 9, cp866(u8" найдено.")), 0)
        << "not stalled in tour lines";
    const int stalled_tour = std::stoi(stalled.blocked_write.substr(line + marker.size(), 6));
    EXPECT_GT(stalled_tour, 100);
    const interrupted_check check =
        check_interrupted_g1(read_whole_file(folder + "/knight7g1r.txt"), stalled.run.console);
    EXPECT_EQ(check.wrong, "");
    EXPECT_GE(check.blocks, stalled_tour) << "the stalled tour's block is not in the file";
    EXPECT_GE(check.blocks, check.announced);
    // A signal that a search thread took would end the process in the middle
    // of a piece, whatever the reporting thread holds.
    EXPECT_EQ(stalled.threads_taking_signal, 0) << "of " << stalled.other_threads << " search threads";
}

// Standard output that fails: the run goes on (the file is what lasts), says
// so once on standard error and ends with status 1.
TEST(WholeRun, ConsoleWriteErrorIsSaidOnce)
{
    struct failing_console {
        const char* why;
        void (*prepare)();
        const char* reason;
    };
    const failing_console cases[] = {
        {"a full device", [] { dup2(open("/dev/full", O_WRONLY), 1); }, "No space left on device"},
        {"closed", [] { close(1); }, "Bad file descriptor"},
        {"a pipe without a reader, SIGPIPE ignored",
         [] {
             int ends[2];
             if (pipe(ends) != 0) _exit(125);
             dup2(ends[1], 1);
             close(ends[0]);
             close(ends[1]);
             signal(SIGPIPE, SIG_IGN);
         },
         "Broken pipe"},
    };
    const known_run& run = KNOWN_RUNS[0];
    for (const failing_console& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = make_temp_folder();
        const program_run result = run_knight7_prepared(folder, answers(run), c.prepare);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, std::string("knight7: write error: ") + c.reason + "\n");
        EXPECT_EQ(mask_times(read_whole_file(folder + "/knight7g1r.txt")), expected_file(run, FORMS[0]));
    }
}

// A pipe whose reader has gone ends the run by SIGPIPE, as for any console tool.
TEST(WholeRun, BrokenPipeEndsTheRunBySigpipe)
{
    const std::string folder = make_temp_folder();
    const program_run result = run_knight7_prepared(folder, answers(KNOWN_RUNS[0]), [] {
        int ends[2];
        if (pipe(ends) != 0) _exit(125);
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
    });
    EXPECT_EQ(result.ending_signal, SIGPIPE);
    EXPECT_EQ(result.errors, "");
}

static long file_limit = 0;

// A full disk stands in: no file may grow past file_limit, and the signal
// that says so is ignored, as the program itself has it.
static void fill_disk_at_limit()
{
    const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    signal(SIGXFSZ, SIG_IGN);
}

// The disk fills while tours still come: that is said at once, and a signal
// after it ends the run only once it has said again what the file holds.
TEST(WholeRun, SignalAfterAFullDiskSaysWhatTheFileHolds)
{
    const std::string block = expected_block(1, "3.758700e+004", split_fields(KNOWN_RUNS[0].tours[0]));
    file_limit = static_cast<long>(HEADER.size() + 3 * (block.size() + 4) + 100);
    const std::string folder = make_temp_folder();
    const program_run run = run_knight7_piped(folder, {"g1", "1000000", "--no-wait"}, fill_disk_at_limit, 0, SIGTERM);
    EXPECT_EQ(run.ending_signal, SIGTERM) << run.errors;
    const interrupted_check check = check_interrupted_g1(read_whole_file(folder + "/knight7g1r.txt"), run.console);
    EXPECT_EQ(check.wrong, "");
    EXPECT_GE(check.blocks, 1);
    EXPECT_LE(check.blocks, 3);
    const std::string tours =
        check.blocks == 1 ? "the first tour" : "the first " + std::to_string(check.blocks) + " tours";
    const std::string loss = "knight7: knight7g1r.txt holds only " + tours + ": cannot write: File too large";
    EXPECT_EQ(run.errors, loss + "; the later tours are shown on the console only\n" + loss + "\n");
}

// Standard output a pipe set non-blocking (by whoever shares it) whose
// reader pauses: the run waits until the pipe takes its lines again.
TEST(WholeRun, NonBlockingConsoleIsWaitedFor)
{
    const std::string folder = make_temp_folder();
    const program_run run = run_knight7_piped(
        folder, {"g1", "3000", "--no-wait"},
        [] {
            if (fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK) != 0) _exit(125);
        },
        500);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_GT(run.console.size(), 65536u) << "the run fitted into the pipe";
    EXPECT_NE(mask_times(run.console).find(expected_tour_line(3000)), std::string::npos);
    EXPECT_NE(run.console.find(cp866(u8"Решения сохранены в файле knight7g1r.txt")), std::string::npos);
}

// The results file removed during the run: said as such, at once, and the
// file is not begun again without its header.
TEST(WholeRun, RemovedResultsFileIsSaidAndNotBegunAgain)
{
    const std::string folder = make_temp_folder();
    const std::string path = folder + "/knight7g1r.txt";
    std::thread remover([&] {
        for (int waited_ms = 0; waited_ms < 20000; ++waited_ms) {
            if (read_whole_file(path).size() > HEADER.size() && unlink(path.c_str()) == 0) return;
            usleep(1000);
        }
    });
    const program_run run = run_knight7_piped(folder, {"g1", "1000000", "--no-wait"}, nullptr, 0, SIGTERM);
    remover.join();
    EXPECT_EQ(run.ending_signal, SIGTERM) << run.errors;
    struct stat status;
    EXPECT_NE(stat(path.c_str(), &status), 0) << "a file without its header was begun";
    ASSERT_EQ(run.errors.rfind("knight7: knight7g1r.txt was removed after the first ", 0), 0u) << run.errors;
    const std::size_t second = run.errors.find('\n') + 1;
    const std::string loss = run.errors.substr(second, run.errors.size() - second - 1);
    EXPECT_NE(loss.find(": cannot open: No such file or directory"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors, loss + "; the later tours are shown on the console only\n" + loss + "\n");
}
